// The loaded images of a crash file ("image=" lines, as the handler copied
// them from the process's mappings) and the build ids read from the files
// they name. Input: the image lines, and also the bytes of a file whose
// build id is read. An ELF file written with a build id gives it back.

#include "crash/images.hpp"

#include "fuzz_support.hpp"

#include <elf.h>

#include <cstring>
#include <string>
#include <vector>

namespace qs {
namespace {

const fuzz::TempFolder& folder() {
    static const fuzz::TempFolder f;
    return f;
}

// A 64-bit ELF file with one note segment holding the GNU build id `id`.
std::string elf_with_build_id(std::string_view id) {
    const std::size_t padded = (id.size() + 3) & ~std::size_t{3};
    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_DYN;
    header.e_version = EV_CURRENT;
    header.e_phoff = sizeof header;
    header.e_ehsize = sizeof header;
    header.e_phentsize = sizeof(Elf64_Phdr);
    header.e_phnum = 1;
    Elf64_Nhdr note{4, static_cast<Elf64_Word>(id.size()), NT_GNU_BUILD_ID};
    Elf64_Phdr segment{};
    segment.p_type = PT_NOTE;
    segment.p_offset = sizeof header + sizeof segment;
    segment.p_filesz = sizeof note + 4 + padded;
    std::string file(reinterpret_cast<const char*>(&header), sizeof header);
    file.append(reinterpret_cast<const char*>(&segment), sizeof segment);
    file.append(reinterpret_cast<const char*>(&note), sizeof note);
    file.append("GNU\0", 4);
    file.append(id);
    file.append(padded - id.size(), '\0');
    return file;
}

std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const char b : bytes) {
        out += digits[static_cast<unsigned char>(b) >> 4];
        out += digits[static_cast<unsigned char>(b) & 0xf];
    }
    return out;
}

void check_debug_id(const std::string& build_id) {
    const std::string id = crash::debug_id_from_build_id(build_id);
    QS_FUZZ_CHECK(id.size() == 36 && id[8] == '-' && id[13] == '-' && id[18] == '-' && id[23] == '-');
}

}  // namespace
}  // namespace qs

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qs;
    const std::string_view text = fuzz::text_of(data, size);

    std::vector<std::string> lines;
    for (const auto line : fuzz::fields(text, '\n', 64)) lines.emplace_back(line);
    for (const crash::Image& image : crash::images_from_lines(lines)) {
        QS_FUZZ_CHECK(image.path.starts_with('/') && image.start < image.end);
        QS_FUZZ_CHECK(image.contains(image.start) && !image.contains(image.end));
    }

    const auto file = folder().path() / "image";
    fuzz::write_file(file, text);
    if (const auto id = crash::read_build_id(file.string())) {
        QS_FUZZ_CHECK(!id->empty() && id->size() % 2 == 0);
        QS_FUZZ_CHECK(id->find_first_not_of("0123456789abcdef") == std::string::npos);
        check_debug_id(*id);
    }

    const std::string_view id = text.substr(0, 64);
    fuzz::write_file(file, elf_with_build_id(id));
    const auto read = crash::read_build_id(file.string());
    if (id.empty()) QS_FUZZ_CHECK(!read);
    else QS_FUZZ_CHECK(read == hex(id));
    return 0;
}
