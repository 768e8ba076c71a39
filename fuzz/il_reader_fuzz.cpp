// Reads an image as a module and walks everything the patchers read: type
// names, signatures, bodies, import maps, resources and field data, then
// writes it. Malformed input must end in one of our errors.
#include <cstddef>
#include <cstdint>

#include "core/errors.h"
#include "platform/il/module.h"

using namespace vesk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        auto module = il::Module::Read(ByteSpan(data, size));
        for (il::TypeDef* t : module->Types()) {
            (void)t->FullName();
            for (il::MethodDef* m : t->Methods()) {
                try {
                    for (const auto& p : m->Signature().parameters) (void)module->FullName(*p);
                    (void)m->Parameters();
                    (void)m->PInvoke();
                    if (m->HasBody())
                        for (il::Instruction* in : m->Body().instructions)
                            if (module->IsMethodToken(in->Token())) (void)module->MethodRef(in->Token());
                } catch (const Error&) {
                }
            }
            for (il::FieldDef* f : t->Fields()) {
                try {
                    (void)f->InitialValue();
                } catch (const Error&) {
                }
            }
        }
        (void)module->Resources();
        (void)module->Write();
    } catch (const Error&) {
    }
    return 0;
}
