// Writing a changed mod module back into an image.

#include <algorithm>
#include <map>

#include "core/errors.h"
#include "patching/mod_binary_patches.h"
#include "platform/il/module_writer.h"

namespace vesk::patching {

// Copies data that fields reach by RVA into their initial values, in two passes: the first settles
// a size for each value type, the second reads the bytes. They cannot be merged, because a later
// field may still raise the size that its type shares with earlier fields.
void ModBinaryPatches::KeepFieldData(il::Module& module) {
    std::vector<std::uint32_t> rvas;
    std::map<std::uint32_t, std::uint32_t> rvaOfField;
    const std::uint32_t rows = module.Meta().Rows(il::Table::FieldRVA);
    for (std::uint32_t row = 1; row <= rows; ++row) {
        il::FieldRvaRow r;
        try {
            r = module.FieldRvaAt(row);
        } catch (const Error&) {
            continue;
        }
        rvas.push_back(r.rva);
        rvaOfField[r.field] = r.rva;  // a later row for the same field wins
    }
    std::sort(rvas.begin(), rvas.end());

    // The data's size is only known as the distance to the next data.
    std::map<il::TypeDef*, std::uint32_t> sizes;
    std::vector<std::pair<il::FieldDef*, std::uint32_t>> fields;
    for (il::TypeDef* type : module.Types()) {
        for (il::FieldDef* field : type->Fields()) {
            if (!field->HasRva() || field->InitialValue()) continue;
            auto at = rvaOfField.find(field->Rid());
            if (at == rvaOfField.end()) continue;
            il::TypeSigPtr sig = field->FieldType();
            if (!sig || sig->type != il::ElementType::ValueType) continue;
            il::TypeDef* valueType = module.ResolveType(sig->token);
            if (!valueType) continue;
            // Equal addresses are skipped, so fields that share data do not measure zero. With
            // RVAs 0x2000, 0x2010, 0x2010 and 0x2040 the distances are 16 and 48, and a field at
            // 0x2040 is left alone because nothing follows it.
            auto next = std::upper_bound(rvas.begin(), rvas.end(), at->second);
            if (next == rvas.end()) continue;
            fields.emplace_back(field, at->second);
            std::uint32_t& size = sizes[valueType];
            size = std::max(size, *next - at->second);
        }
    }
    for (const auto& [type, size] : sizes) {
        std::optional<il::ClassLayout> layout = type->Layout();
        type->SetLayout(layout ? il::ClassLayout{layout->packingSize, size} : il::ClassLayout{1, size});
    }
    for (const auto& [field, rva] : fields) {
        std::uint32_t size = sizes[module.ResolveType(field->FieldType()->token)];
        // Zeros fill the tail when fewer bytes come back than the type's size, so the value's
        // length matches the layout set above.
        Bytes value(size, 0);
        ByteSpan data = module.ReadAtRva(rva, size);
        std::copy_n(data.begin(), std::min<std::size_t>(data.size(), value.size()), value.begin());
        field->SetInitialValue(std::move(value));
    }
}

SharedBytes ModBinaryPatches::Write(il::Module& module) {
    KeepFieldData(module);
    // Types scoped to the module itself are scoped to its own assembly.
    il::AssemblyName self = module.Assembly();
    // `self` is a copy, so clearing its flags affects the new reference and not the module's own
    // assembly row.
    self.flags = 0;
    std::uint32_t selfRef = module.AddAssemblyRef(self);
    for (std::uint32_t typeRef : module.TypeRefs()) {
        std::uint32_t scope = module.TypeRefScope(typeRef);
        // A scope of 0 has no table to test, so such a reference is left as it is.
        if (scope != 0 && il::TokenTable(scope) == il::Table::Module) module.SetTypeRefScope(typeRef, selfRef);
    }
    // Every diagnostic of the writer fails the write.
    il::WriterOptions options;
    options.diagnostics = [](const std::string& message) { throw InvalidDataError(message); };
    return Share(module.Write(options));
}

}  // namespace vesk::patching
