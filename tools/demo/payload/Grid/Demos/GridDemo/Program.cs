using Vantrel.Grid;

class Program
{
    static void Main() => new GridDemoForm().Show();
}
