namespace Vantrel.Shared
{
    static class Guard { }
}
