using Vantrel.Charts;

class Program
{
    static void Main() => new ChartsDemoForm().Show();
}
