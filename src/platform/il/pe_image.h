#pragma once
// The parts of a PE32 or PE32+ file that a CLI image needs: its sections,
// data directories and CLI header, and reads of bytes at an RVA.

#include <cstdint>
#include <string>
#include <vector>

#include "core/bytes.h"

namespace vesk::il {

struct PeSection {
    std::string name;
    std::uint32_t virtualAddress = 0, virtualSize = 0, rawPointer = 0, rawSize = 0, characteristics = 0;
};

struct DataDirectory {
    std::uint32_t rva = 0, size = 0;
};

struct CliHeader {
    std::uint16_t majorRuntime = 2, minorRuntime = 5;
    DataDirectory metadata;
    std::uint32_t flags = 0;
    std::uint32_t entryPoint = 0;  // a token, or an RVA with the native entry flag
    DataDirectory resources, strongName, codeManager, vtableFixups, exportJumps, nativeHeader;
};

class PeImage {
public:
    // Parses the headers; anything malformed throws InvalidDataError. An
    // image without a CLI header, or one that is not IL-only, is refused.
    explicit PeImage(ByteSpan file);

    ByteSpan File() const { return file_; }
    bool Is64() const { return is64_; }
    std::uint16_t Machine() const { return machine_; }
    std::uint16_t Characteristics() const { return characteristics_; }
    std::uint16_t Subsystem() const { return subsystem_; }
    std::uint16_t DllCharacteristics() const { return dllCharacteristics_; }
    std::uint64_t ImageBase() const { return imageBase_; }
    std::uint32_t FileAlignment() const { return fileAlignment_; }
    std::uint32_t SectionAlignment() const { return sectionAlignment_; }
    std::uint32_t EntryPointRva() const { return entryPoint_; }
    std::uint16_t MajorLinker() const { return majorLinker_; }
    std::uint16_t MinorLinker() const { return minorLinker_; }
    std::uint16_t MajorOs() const { return majorOs_; }
    std::uint16_t MinorOs() const { return minorOs_; }
    std::uint16_t MajorSubsystem() const { return majorSubsystem_; }
    std::uint16_t MinorSubsystem() const { return minorSubsystem_; }
    std::uint32_t TimeStamp() const { return timeStamp_; }
    std::uint64_t StackReserve() const { return stackReserve_; }
    std::uint64_t StackCommit() const { return stackCommit_; }
    std::uint64_t HeapReserve() const { return heapReserve_; }
    std::uint64_t HeapCommit() const { return heapCommit_; }
    const std::vector<PeSection>& Sections() const { return sections_; }
    DataDirectory Directory(int index) const {
        return index < static_cast<int>(directories_.size()) ? directories_[index] : DataDirectory{};
    }
    const CliHeader& Cli() const { return cli_; }

    // The file offset of an RVA, or false when no section holds it.
    bool RvaToOffset(std::uint32_t rva, std::uint32_t& offset) const;
    // `size` bytes at an RVA; InvalidDataError when they are not all in the file.
    ByteSpan At(std::uint32_t rva, std::uint32_t size) const;
    // Whatever the file holds from an RVA to the end of its section.
    ByteSpan From(std::uint32_t rva) const;
    const PeSection* SectionOf(std::uint32_t rva) const;

private:
    ByteSpan file_;
    bool is64_ = false;
    std::uint16_t machine_ = 0, characteristics_ = 0, subsystem_ = 0, dllCharacteristics_ = 0;
    std::uint16_t majorLinker_ = 0, minorLinker_ = 0, majorOs_ = 0, minorOs_ = 0, majorSubsystem_ = 0,
                  minorSubsystem_ = 0;
    std::uint32_t timeStamp_ = 0;
    std::uint64_t imageBase_ = 0, stackReserve_ = 0, stackCommit_ = 0, heapReserve_ = 0, heapCommit_ = 0;
    std::uint32_t fileAlignment_ = 0, sectionAlignment_ = 0, entryPoint_ = 0;
    std::vector<PeSection> sections_;
    std::vector<DataDirectory> directories_;
    CliHeader cli_;
};

}  // namespace vesk::il
