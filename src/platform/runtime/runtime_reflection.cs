// Reflection over assemblies the way the boot expects it, where the
// embedding interface would stop the process on a type that fails to load:
// such types are left out (or not found) instead.
using System;
using System.Collections.Generic;
using System.IO;
using System.Reflection;

namespace Vesk.Runtime
{
    static class RuntimeReflection
    {
        static Type[] LoadableTypes(Assembly assembly)
        {
            try
            {
                return assembly.GetTypes();
            }
            catch (ReflectionTypeLoadException e)
            {
                List<Type> loaded = new List<Type>();
                foreach (Type type in e.Types)
                    if (type != null) loaded.Add(type);
                return loaded.ToArray();
            }
        }

        static Type FindType(Assembly assembly, string name)
        {
            try
            {
                return assembly.GetType(name, false);
            }
            catch (TypeLoadException) { return null; }
            catch (FileNotFoundException) { return null; }
            catch (FileLoadException) { return null; }
            catch (BadImageFormatException) { return null; }
            catch (ArgumentException) { return null; }
        }
    }
}
