#include "platform/il/field_data_size.h"

namespace vesk::il {

std::uint32_t FieldDataSize(const TypeSig& t, bool is64, const std::function<std::uint32_t(std::uint32_t)>& classSize) {
    switch (t.type) {
    case ElementType::Boolean: case ElementType::I1: case ElementType::U1: return 1;
    case ElementType::Char: case ElementType::I2: case ElementType::U2: return 2;
    case ElementType::I4: case ElementType::U4: case ElementType::R4: return 4;
    case ElementType::I8: case ElementType::U8: case ElementType::R8: return 8;
    case ElementType::I: case ElementType::U: case ElementType::Ptr: case ElementType::FnPtr: return is64 ? 8 : 4;
    case ElementType::CModReqd: case ElementType::CModOpt: return t.next ? FieldDataSize(*t.next, is64, classSize) : 0;
    case ElementType::ValueType: return classSize(t.token);
    default: return 0;
    }
}

}  // namespace vesk::il
