// Stands in for one C++ function inside the runtime: a delegate of any
// shape (up to four by-value parameters) is created over one of the generic
// methods below, which forward the arguments to the C++ side through an
// internal call registered by the embedding code.
using System;
using System.Collections.Generic;
using System.IO;
using System.Reflection;
using System.Runtime.CompilerServices;

namespace Vesk.Runtime
{
    sealed class NativeThunk
    {
        readonly long id;

        NativeThunk(long id) { this.id = id; }

        // The C++ function lives exactly as long as the delegate over it.
        ~NativeThunk() { Release(id); }

        // failure: null, the managed exception to rethrow, or the C++ error
        // as { kind, message }.
        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern object Call(long id, object[] args, out object failure);

        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern void Release(long id);

        object Run(object[] args)
        {
            object failure;
            object result = Call(id, args, out failure);
            if (failure != null) throw ToException(failure);
            return result;
        }

        static Exception ToException(object failure)
        {
            Exception managed = failure as Exception;
            if (managed != null) return managed;
            string[] parts = (string[])failure;
            string message = parts[1];
            switch (parts[0])
            {
                case "InvalidDataError": return new InvalidDataException(message);
                case "IoError": return new IOException(message);
                case "FileNotFoundError": return new FileNotFoundException(message);
                case "EndOfStreamError": return new EndOfStreamException(message);
                case "KeyNotFoundError": return new KeyNotFoundException(message);
                case "OutOfRangeError": return new ArgumentOutOfRangeException(null, message);
                case "CastError": return new InvalidCastException(message);
                case "MissingMethodError": return new MissingMethodException(message);
                case "NotSupportedError": return new NotSupportedException(message);
                default: return new Exception(message);
            }
        }

        void Action0() { Run(new object[0]); }
        void Action1<A>(A a) { Run(new object[] { a }); }
        void Action2<A, B>(A a, B b) { Run(new object[] { a, b }); }
        void Action3<A, B, C>(A a, B b, C c) { Run(new object[] { a, b, c }); }
        void Action4<A, B, C, D>(A a, B b, C c, D d) { Run(new object[] { a, b, c, d }); }
        R Func0<R>() { return (R)Run(new object[0]); }
        R Func1<A, R>(A a) { return (R)Run(new object[] { a }); }
        R Func2<A, B, R>(A a, B b) { return (R)Run(new object[] { a, b }); }
        R Func3<A, B, C, R>(A a, B b, C c) { return (R)Run(new object[] { a, b, c }); }
        R Func4<A, B, C, D, R>(A a, B b, C c, D d) { return (R)Run(new object[] { a, b, c, d }); }

        // Called by the embedding code; the function registered under id is
        // released when the delegate is collected, or here when binding fails
        // after the thunk exists.
        static Delegate Create(Type delegateType, long id)
        {
            if (!typeof(Delegate).IsAssignableFrom(delegateType) || delegateType.IsAbstract)
                throw new ArgumentException("Type " + delegateType.FullName + " is not a delegate type.");
            MethodInfo invoke = delegateType.GetMethod("Invoke");
            ParameterInfo[] parameters = invoke.GetParameters();
            bool returns = invoke.ReturnType != typeof(void);
            if (parameters.Length > 4)
                throw new NotSupportedException("Delegates with more than four parameters cannot be bound.");
            Type[] types = new Type[parameters.Length + (returns ? 1 : 0)];
            for (int i = 0; i < parameters.Length; i++)
            {
                if (parameters[i].ParameterType.IsByRef)
                    throw new NotSupportedException("Delegates with by-reference parameters cannot be bound.");
                types[i] = parameters[i].ParameterType;
            }
            if (returns) types[types.Length - 1] = invoke.ReturnType;
            string name = (returns ? "Func" : "Action") + parameters.Length;
            MethodInfo target = typeof(NativeThunk).GetMethod(name, BindingFlags.Instance | BindingFlags.NonPublic);
            if (types.Length > 0) target = target.MakeGenericMethod(types);
            return Delegate.CreateDelegate(delegateType, new NativeThunk(id), target);
        }
    }
}
