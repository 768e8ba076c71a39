/*
 * Opens an archive through libzip, copies its directory into entries_ once, and decodes entry data
 * on demand. Find and Get use only that copy, so they still work after Close, whereas Open needs
 * the live handle. ReadAll and ReadAtMost both read through Open, so damage surfaces there in the
 * same way. Failures to reach the file give FileNotFoundError or IoError, and bad contents give
 * InvalidDataError.
 */
#include "core/zip_archive.h"

#include <zip.h>

#include <algorithm>

#include "core/errors.h"

namespace vesk::core {

namespace {

// The message belongs to the zip_error_t, so it is copied into a string before zip_error_fini
// releases it.
std::string ErrorText(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// Owns one open libzip entry and closes it on destruction. Seeking and writing keep the base
// class's refusal, though Position and Length answer even after Close.
class EntryStream : public Stream {
public:
    EntryStream(zip_file_t* file, std::string name, std::int64_t length)
        : file_(file), name_(std::move(name)), length_(length) {}
    ~EntryStream() override { Close(); }

    bool CanRead() const override { return file_ != nullptr; }
    std::size_t Read(std::uint8_t* buffer, std::size_t count) override {
        if (!file_) throw IoError("Cannot access a closed stream.");
        if (count == 0) return 0;
        // libzip compares the CRC only when it reaches the end of the entry, so chunks already
        // handed out may belong to an entry that throws on a later read.
        zip_int64_t n = zip_fread(file_, buffer, count);
        if (n < 0) {
            std::string why = zip_error_strerror(zip_file_get_error(file_));
            throw InvalidDataError("The archive entry " + name_ + " is damaged: " + why);
        }
        position_ += n;
        return static_cast<std::size_t>(n);
    }
    std::int64_t Position() const override { return position_; }
    // The size from the directory, not a count of bytes decoded; reading until 0 finds the real
    // end.
    std::int64_t Length() const override { return length_; }
    void Close() override {
        if (file_) zip_fclose(file_);
        // Cleared so that a second Close, such as the destructor's, does not close the handle
        // twice.
        file_ = nullptr;
    }

private:
    zip_file_t* file_;
    std::string name_;
    std::int64_t length_;
    std::int64_t position_ = 0;
};

}  // namespace

ZipArchive::ZipArchive(const std::string& path) : path_(path) {
    int code = 0;
    // ZIP_CHECKCONS adds consistency checks on the directory, so some damaged archives are refused
    // here and not at the first read.
    zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!zip) {
        if (code == ZIP_ER_NOENT) throw FileNotFoundError("Could not find file '" + path + "'.");
        if (code == ZIP_ER_OPEN || code == ZIP_ER_READ) throw IoError("Could not read " + path + ": " + ErrorText(code));
        throw InvalidDataError(path + " is not a readable ZIP archive: " + ErrorText(code));
    }
    zip_ = zip;
    zip_int64_t count = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        // ZIP_FL_ENC_RAW gives names as the bytes stored in the archive, with no character set
        // conversion; Find compares against those bytes.
        if (zip_stat_index(zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) != 0) {
            std::string why = zip_strerror(zip);
            // A constructor that throws does not run its destructor, so the handle is released
            // here. The message is copied first because it lives in the archive object.
            Close();
            throw InvalidDataError(path + " is not a readable ZIP archive: " + why);
        }
        Entry e;
        // libzip flags which fields it filled in; one without its flag becomes an empty name or 0.
        e.name = (st.valid & ZIP_STAT_NAME) ? st.name : "";
        e.size = (st.valid & ZIP_STAT_SIZE) ? static_cast<std::int64_t>(st.size) : 0;
        e.compressedSize = (st.valid & ZIP_STAT_COMP_SIZE) ? static_cast<std::int64_t>(st.comp_size) : 0;
        e.crc = (st.valid & ZIP_STAT_CRC) ? st.crc : 0;
        e.method = (st.valid & ZIP_STAT_COMP_METHOD) ? st.comp_method : 0;
        // Open goes by this index and not by name, so entries that share a name can each be
        // opened.
        e.index = static_cast<std::uint64_t>(i);
        entries_.push_back(std::move(e));
    }
}

ZipArchive::~ZipArchive() { Close(); }

void ZipArchive::Close() {
    // zip_discard frees the handle without trying to write anything back.
    if (zip_) zip_discard(static_cast<zip_t*>(zip_));
    zip_ = nullptr;
}

const ZipArchive::Entry* ZipArchive::Find(const std::string& name) const {
    for (const Entry& e : entries_)
        if (e.name == name) return &e;
    return nullptr;
}

const ZipArchive::Entry& ZipArchive::Get(const std::string& name) const {
    const Entry* e = Find(name);
    if (!e) throw FileNotFoundError("The archive " + path_ + " has no entry " + name + ".");
    return *e;
}

std::unique_ptr<Stream> ZipArchive::Open(const Entry& entry) const {
    if (!zip_) throw IoError("Cannot access a closed archive.");
    zip_file_t* file = zip_fopen_index(static_cast<zip_t*>(zip_), entry.index, 0);
    if (!file) {
        throw InvalidDataError("The archive entry " + entry.name + " cannot be opened: " +
                               zip_strerror(static_cast<zip_t*>(zip_)));
    }
    return std::make_unique<EntryStream>(file, entry.name, entry.size);
}

// The reservation is capped at 1 << 26 bytes (64 MiB): an entry declaring 4 GiB reserves 64 MiB,
// and the buffer then grows only with bytes really decoded.
Bytes ZipArchive::ReadAll(const Entry& entry) const {
    std::unique_ptr<Stream> stream = Open(entry);
    Bytes data;
    // The declared size is only a hint: a damaged directory must not make us
    // reserve gigabytes.
    data.reserve(static_cast<std::size_t>(std::min<std::int64_t>(entry.size, 1 << 26)));
    std::uint8_t chunk[65536];
    while (std::size_t n = stream->Read(chunk, sizeof chunk)) data.insert(data.end(), chunk, chunk + n);
    return data;
}

std::optional<Bytes> ZipArchive::ReadAtMost(const Entry& entry, std::size_t limit) const {
    std::unique_ptr<Stream> stream = Open(entry);
    // One byte more than the limit tells a longer entry from one that fits.
    Bytes data(limit + 1);
    // With a limit of 10 the buffer holds 11. A 10-byte entry gives n = 10 and is returned; a
    // 25-byte one stops at 11 and gives nullopt. An empty entry gives empty Bytes, not nullopt.
    const std::size_t n = stream->ReadFully(data.data(), data.size());
    if (n > limit) return std::nullopt;
    data.resize(n);
    return data;
}

}  // namespace vesk::core
