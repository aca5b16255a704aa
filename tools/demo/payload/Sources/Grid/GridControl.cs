namespace Vantrel.Grid
{
    public class GridControl { }
}
