// The stand-in for the mobile bridge VESKMobile in the package built here:
// the members into which the boot binds the mod patcher, through which it
// loads registered mod assemblies and the launcher follows an import, and
// none of the hooks that patched game code calls. A real package carries
// the real bridge instead.
using System;
using System.Reflection;

public static class MobileModBinary
{
    public static Func<byte[], byte[]> Transform;
    public static Func<byte[], string, byte[]> Unpack;
}

public static class MobileModResources
{
    public static void Register(string assembly, string resource, byte[] bytes)
    {
    }
}

public static class MobileFileSystem
{
    public static bool ImportRunning;

    public static string ImportStatus
    {
        get { return ""; }
    }
}

static class MobileModAssemblyResolver
{
    static Assembly LoadFile(string path)
    {
        return Assembly.LoadFrom(path);
    }
}
