/*
 * Numbers the IL opcodes by their encoding, so one Code value identifies an instruction and also
 * gives the bytes that stand for it. Info uses that value to find the operand kind, control flow
 * and stack counts. The numbering has gaps, so a value cast from raw bytes may name no opcode;
 * IsDefined tells the two cases apart.
 */
#pragma once
// The CLI instruction set (ECMA-335 partition III): every opcode with its
// encoding, operand kind, control flow and stack behaviour.

#include <cstdint>

namespace vesk::il {

// Names without a value count on from the one before, so their order matters: a name inserted in
// the middle shifts those after it up to the next explicit value. Explicit values skip unassigned
// encodings, as Dup = 0x25 does after Ldc_R8 at 0x23.
enum class Code : std::uint16_t {
    Nop = 0x00, Break, Ldarg_0, Ldarg_1, Ldarg_2, Ldarg_3, Ldloc_0, Ldloc_1, Ldloc_2, Ldloc_3, Stloc_0,
    Stloc_1, Stloc_2, Stloc_3, Ldarg_S, Ldarga_S, Starg_S, Ldloc_S, Ldloca_S, Stloc_S, Ldnull, Ldc_I4_M1,
    Ldc_I4_0, Ldc_I4_1, Ldc_I4_2, Ldc_I4_3, Ldc_I4_4, Ldc_I4_5, Ldc_I4_6, Ldc_I4_7, Ldc_I4_8, Ldc_I4_S,
    Ldc_I4, Ldc_I8, Ldc_R4, Ldc_R8, Dup = 0x25, Pop, Jmp, Call, Calli, Ret, Br_S, Brfalse_S, Brtrue_S,
    Beq_S, Bge_S, Bgt_S, Ble_S, Blt_S, Bne_Un_S, Bge_Un_S, Bgt_Un_S, Ble_Un_S, Blt_Un_S, Br, Brfalse,
    Brtrue, Beq, Bge, Bgt, Ble, Blt, Bne_Un, Bge_Un, Bgt_Un, Ble_Un, Blt_Un, Switch, Ldind_I1, Ldind_U1,
    Ldind_I2, Ldind_U2, Ldind_I4, Ldind_U4, Ldind_I8, Ldind_I, Ldind_R4, Ldind_R8, Ldind_Ref, Stind_Ref,
    Stind_I1, Stind_I2, Stind_I4, Stind_I8, Stind_R4, Stind_R8, Add, Sub, Mul, Div, Div_Un, Rem, Rem_Un,
    And, Or, Xor, Shl, Shr, Shr_Un, Neg, Not, Conv_I1, Conv_I2, Conv_I4, Conv_I8, Conv_R4, Conv_R8,
    Conv_U4, Conv_U8, Callvirt, Cpobj, Ldobj, Ldstr, Newobj, Castclass, Isinst, Conv_R_Un,
    Unbox = 0x79, Throw, Ldfld, Ldflda, Stfld, Ldsfld, Ldsflda, Stsfld, Stobj, Conv_Ovf_I1_Un,
    Conv_Ovf_I2_Un, Conv_Ovf_I4_Un, Conv_Ovf_I8_Un, Conv_Ovf_U1_Un, Conv_Ovf_U2_Un, Conv_Ovf_U4_Un,
    Conv_Ovf_U8_Un, Conv_Ovf_I_Un, Conv_Ovf_U_Un, Box, Newarr, Ldlen, Ldelema, Ldelem_I1, Ldelem_U1,
    Ldelem_I2, Ldelem_U2, Ldelem_I4, Ldelem_U4, Ldelem_I8, Ldelem_I, Ldelem_R4, Ldelem_R8, Ldelem_Ref,
    Stelem_I, Stelem_I1, Stelem_I2, Stelem_I4, Stelem_I8, Stelem_R4, Stelem_R8, Stelem_Ref, Ldelem_Any,
    Stelem_Any, Unbox_Any, Conv_Ovf_I1 = 0xB3, Conv_Ovf_U1, Conv_Ovf_I2, Conv_Ovf_U2, Conv_Ovf_I4,
    Conv_Ovf_U4, Conv_Ovf_I8, Conv_Ovf_U8, Refanyval = 0xC2, Ckfinite, Mkrefany = 0xC6, Ldtoken = 0xD0,
    Conv_U2, Conv_U1, Conv_I, Conv_Ovf_I, Conv_Ovf_U, Add_Ovf, Add_Ovf_Un, Mul_Ovf, Mul_Ovf_Un, Sub_Ovf,
    Sub_Ovf_Un, Endfinally, Leave, Leave_S, Stind_I, Conv_U,
    // Two-byte opcodes, with the prefix 0xFE in the high byte and the second byte in the low one:
    // Ceq is 0xFE01.
    Arglist = 0xFE00, Ceq, Cgt, Cgt_Un, Clt, Clt_Un, Ldftn, Ldvirtftn, Ldarg = 0xFE09, Ldarga, Starg,
    Ldloc, Ldloca, Stloc, Localloc, Endfilter = 0xFE11, Unaligned, Volatile, Tail, Initobj, Constrained,
    Cpblk, Initblk, No, Rethrow, Sizeof = 0xFE1C, Refanytype, Readonly,
};

// Decides how many bytes follow the opcode. Switch has no fixed size, because its operand begins
// with the number of targets.
enum class OperandType : std::uint8_t {
    None, ShortI, I, I8, ShortR, R, ShortBranch, Branch, Switch, Method, Field, Type, Tok, String, Sig,
    ShortVar, Var, ShortArg, Arg,
};

enum class Flow : std::uint8_t { Next, Branch, CondBranch, Call, Return, Throw, Meta };

// Stack counts; kVar marks the calls, whose counts come from the signature.
inline constexpr std::int8_t kVar = -1;
// Marks an opcode that empties the stack whatever its depth. Like kVar it is negative, so test for
// both before using a count in arithmetic.
inline constexpr std::int8_t kPopAll = -2;

struct OpCodeInfo {
    const char* name = nullptr;  // null for an unassigned encoding
    OperandType operand = OperandType::None;
    Flow flow = Flow::Next;
    std::int8_t pop = 0, push = 0;
};

// The opcode's description; unassigned encodings have a null name.
const OpCodeInfo& Info(Code code);
// Whether a code is one of the assigned opcodes.
bool IsDefined(Code code);
// Counts the opcode without its operand: Ret (0x2A) gives 1, Ldarg (0xFE09) gives 2.
inline std::uint32_t OpCodeSize(Code code) { return static_cast<std::uint16_t>(code) >= 0xFE00 ? 2 : 1; }

}  // namespace vesk::il
