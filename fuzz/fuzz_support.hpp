#pragma once
// What the fuzz targets share: a check that aborts, so libFuzzer keeps the
// input that broke it; a private temporary folder; an input cut into fields.

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#define QS_FUZZ_CHECK(condition) \
    ((condition) ? void(0) : ::qs::fuzz::check_failed(#condition, __FILE__, __LINE__))

namespace qs::fuzz {

[[noreturn]] inline void check_failed(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::abort();
}

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A fresh folder under the temporary folder (TMPDIR), removed when the
// target ends normally. Every file a target writes goes in here.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qs-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) check_failed("mkdtemp", __FILE__, __LINE__);
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) check_failed("writing the input file", __FILE__, __LINE__);
}

// `data` cut at each `separator` into at most `count` fields, the last one
// taking the rest; missing fields are empty.
inline std::vector<std::string_view> fields(std::string_view data, char separator, std::size_t count) {
    std::vector<std::string_view> out;
    while (out.size() + 1 < count) {
        const std::size_t at = data.find(separator);
        if (at == std::string_view::npos) break;
        out.push_back(data.substr(0, at));
        data.remove_prefix(at + 1);
    }
    out.push_back(data);
    out.resize(count);
    return out;
}

}  // namespace qs::fuzz
