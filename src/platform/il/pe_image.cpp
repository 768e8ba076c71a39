/*
 * Parses the headers of a PE file once, in the constructor, and afterwards answers reads by RVA.
 * Sections and directories have to be read first, because the CLI header is itself found through
 * At. At relies on From, which uses SectionOf and RvaToOffset to turn an RVA into a file position.
 * The spans handed out are views of the bytes given to the constructor, which must outlive them.
 */
#include "platform/il/pe_image.h"

#include "core/byte_reader.h"
#include "core/errors.h"

namespace vesk::il {

using core::ByteReader;
using core::Overrun;

PeImage::PeImage(ByteSpan file) : file_(file) {
    ByteReader r(file, Overrun::InvalidData);
    // The size check ensures that the field at 0x3C, which holds the position of the PE signature,
    // can be read.
    if (file.size() < 0x40 || r.U16LE() != 0x5A4D) throw InvalidDataError("The image is not a PE file.");
    r.Seek(0x3C);
    std::uint32_t peOffset = r.U32LE();
    r.Seek(peOffset);
    if (r.U32LE() != 0x00004550) throw InvalidDataError("The image is not a PE file.");
    machine_ = r.U16LE();
    std::uint16_t sectionCount = r.U16LE();
    timeStamp_ = r.U32LE();
    r.Skip(8);
    std::uint16_t optionalSize = r.U16LE();
    characteristics_ = r.U16LE();
    std::size_t optionalStart = r.Position();
    std::uint16_t magic = r.U16LE();
    // The magic decides the width of the image base and of the stack and heap sizes, so is64_ must
    // be set before they are read.
    if (magic == 0x20B) is64_ = true;
    else if (magic != 0x10B) throw InvalidDataError("The image has an unknown optional header.");
    majorLinker_ = r.U8();
    minorLinker_ = r.U8();
    r.Skip(12);  // code, initialised and uninitialised data sizes
    entryPoint_ = r.U32LE();
    r.Skip(4);  // base of code
    if (is64_) {
        imageBase_ = r.U64LE();
    } else {
        r.Skip(4);  // base of data
        imageBase_ = r.U32LE();
    }
    sectionAlignment_ = r.U32LE();
    fileAlignment_ = r.U32LE();
    majorOs_ = r.U16LE();
    minorOs_ = r.U16LE();
    r.Skip(4);  // image version
    majorSubsystem_ = r.U16LE();
    minorSubsystem_ = r.U16LE();
    r.Skip(4 + 4 + 4 + 4);  // win32 version, image size, headers size, checksum
    subsystem_ = r.U16LE();
    dllCharacteristics_ = r.U16LE();
    // Just one branch runs, so the reader moves on by 8 or by 4 bytes.
    stackReserve_ = is64_ ? r.U64LE() : r.U32LE();
    stackCommit_ = is64_ ? r.U64LE() : r.U32LE();
    heapReserve_ = is64_ ? r.U64LE() : r.U32LE();
    heapCommit_ = is64_ ? r.U64LE() : r.U32LE();
    r.Skip(4);  // loader flags
    std::uint32_t directoryCount = r.U32LE();
    // Caps a count taken from the file at the 16 directories the format defines. With fewer,
    // Directory returns an empty entry for the missing ones.
    if (directoryCount > 16) directoryCount = 16;
    for (std::uint32_t i = 0; i < directoryCount; ++i) {
        DataDirectory d;
        d.rva = r.U32LE();
        d.size = r.U32LE();
        directories_.push_back(d);
    }
    // The section table starts where the declared optional header size ends, however many
    // directories were read.
    r.Seek(optionalStart + optionalSize);
    for (std::uint16_t i = 0; i < sectionCount; ++i) {
        PeSection s;
        ByteSpan name = r.Span(8);
        for (std::uint8_t c : name) {
            if (c == 0) break;
            s.name.push_back(static_cast<char>(c));
        }
        s.virtualSize = r.U32LE();
        s.virtualAddress = r.U32LE();
        s.rawSize = r.U32LE();
        s.rawPointer = r.U32LE();
        r.Skip(12);
        s.characteristics = r.U32LE();
        sections_.push_back(s);
    }
    // Directory 14 locates the CLI header, whose size is 72 bytes.
    DataDirectory cli = Directory(14);
    if (cli.rva == 0 || cli.size < 72) throw InvalidDataError("The image is not a CLI assembly.");
    ByteReader c(At(cli.rva, 72), Overrun::InvalidData);
    c.Skip(4);
    cli_.majorRuntime = c.U16LE();
    cli_.minorRuntime = c.U16LE();
    // Each call reads the next 8 bytes, so the calls below must keep the order of the header's
    // fields.
    auto dir = [&c] {
        DataDirectory d;
        d.rva = c.U32LE();
        d.size = c.U32LE();
        return d;
    };
    cli_.metadata = dir();
    cli_.flags = c.U32LE();
    cli_.entryPoint = c.U32LE();
    cli_.resources = dir();
    cli_.strongName = dir();
    cli_.codeManager = dir();
    cli_.vtableFixups = dir();
    cli_.exportJumps = dir();
    cli_.nativeHeader = dir();
    // The strong-name space is carried over on a write; it must be real.
    if (cli_.strongName.size != 0) At(cli_.strongName.rva, cli_.strongName.size);
    if ((cli_.flags & 1) == 0)
        throw NotSupportedError("The image holds native code (it is not IL-only); mixed-mode images are not supported.");
}

const PeSection* PeImage::SectionOf(std::uint32_t rva) const {
    for (const auto& s : sections_) {
        // A virtual size of zero falls back to the raw size. Subtracting after the lower-bound
        // test avoids a sum of address and size that could wrap.
        std::uint32_t extent = s.virtualSize ? s.virtualSize : s.rawSize;
        if (rva >= s.virtualAddress && rva - s.virtualAddress < extent) return &s;
    }
    return nullptr;
}

bool PeImage::RvaToOffset(std::uint32_t rva, std::uint32_t& offset) const {
    const PeSection* s = SectionOf(rva);
    // Part of a section may exist in memory alone. For a section at 0x2000 with virtual size
    // 0x500, raw size 0x400 and raw pointer 0x200, RVA 0x2010 gives offset 0x210 but 0x2450 gives
    // false.
    if (!s || rva - s->virtualAddress >= s->rawSize) return false;
    // Added in 64 bits, so a large raw pointer cannot wrap past the file size check.
    std::uint64_t o = std::uint64_t(s->rawPointer) + (rva - s->virtualAddress);
    if (o >= file_.size()) return false;
    offset = static_cast<std::uint32_t>(o);
    return true;
}

ByteSpan PeImage::From(std::uint32_t rva) const {
    const PeSection* s = SectionOf(rva);
    std::uint32_t offset = 0;
    if (!s || !RvaToOffset(rva, offset)) throw InvalidDataError("An RVA of the image lies outside its sections.");
    // The end is cut to the file when the section claims more. It still lies beyond offset,
    // because RvaToOffset succeeded, so the result has at least one byte.
    std::uint64_t end = std::uint64_t(s->rawPointer) + s->rawSize;
    if (end > file_.size()) end = file_.size();
    return file_.subspan(offset, static_cast<std::size_t>(end - offset));
}

ByteSpan PeImage::At(std::uint32_t rva, std::uint32_t size) const {
    ByteSpan span = From(rva);
    if (span.size() < size) throw InvalidDataError("Data at an RVA of the image runs past its section.");
    return span.first(size);
}

}  // namespace vesk::il
