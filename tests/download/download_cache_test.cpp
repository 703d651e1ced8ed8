// A hostile cache folder and a hostile server: whatever is planted at a name
// the download uses is removed, never written through, and every body stops
// at its bound.

#include "download_harness.hpp"

#include "bridge/command_error.hpp"
#include "download/part_file.hpp"

#include "support/needs.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

namespace qs::test {

using bridge::Json;

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSize = 200'000;
constexpr const char* kVictimBytes = "victim's bytes\n";
constexpr const char* kEtag = "\"v1\"";

enum class Plant { LinkToFile, LinkToFolder, DanglingLink, Fifo, Folder, TinyFile };

const char* plant_name(Plant p) {
    switch (p) {
        case Plant::LinkToFile: return "link to a file";
        case Plant::LinkToFolder: return "link to a folder";
        case Plant::DanglingLink: return "dangling link";
        case Plant::Fifo: return "FIFO";
        case Plant::Folder: return "folder";
        case Plant::TinyFile: return "own file too small to be a package";
    }
    return "";
}

// Everything below `folder` without following a link: file bytes, link
// targets, folders.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const auto name = fs::relative(entry.path(), folder).string();
        if (entry.is_symlink()) out[name] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_directory()) out[name] = "folder";
        else out[name] = read_file(entry.path());
    }
    return out;
}

// A file and a folder outside the cache that a planted link points at.
struct Outside {
    fs::path root;
    fs::path file() const { return root / "victim.bin"; }
    fs::path folder() const { return root / "victim-dir"; }
    explicit Outside(fs::path at) : root(std::move(at)) {
        fs::create_directories(folder());
        std::ofstream(file(), std::ios::binary) << kVictimBytes;
        std::ofstream(folder() / "inside.bin", std::ios::binary) << kVictimBytes;
    }
};

void plant(Plant p, const fs::path& name, const Outside& outside) {
    switch (p) {
        case Plant::LinkToFile: fs::create_symlink(outside.file(), name); break;
        case Plant::LinkToFolder: fs::create_directory_symlink(outside.folder(), name); break;
        case Plant::DanglingLink: fs::create_symlink(outside.root / "missing", name); break;
        case Plant::Fifo: ASSERT_EQ(::mkfifo(name.c_str(), 0666), 0); break;
        case Plant::Folder:
            // Links inside must be removed, not followed.
            fs::create_directories(name / "inner");
            std::ofstream(name / "inner" / "f") << "x";
            fs::create_symlink(outside.file(), name / "to-file");
            fs::create_directory_symlink(outside.folder(), name / "inner" / "to-folder");
            break;
        case Plant::TinyFile: std::ofstream(name) << "tiny"; break;
    }
}

class DownloadCacheNames : public DownloadHarness {
protected:
    enum class Beside { Nothing, RecordKept, RecordTodo, OwnPart, OwnPartAndRecord };
    struct Where {
        const char* suffix;  // "" for the package itself
        Beside beside;
        bool local;  // the local-file copy instead of a transfer
    };

    // One start with the name `w` says planted as `p`: the package arrives,
    // nothing outside the cache changes, nothing is left beside it.
    void run_case(const Where& w, Plant p) {
        TempDir scratch;
        const Outside outside(scratch / "outside");
        auto spec = installer();
        spec.destination = scratch / "work" / "QuorelStudioInstaller.pkg";
        fs::create_directories(spec.destination.parent_path());
        const auto paths = download::part_paths(spec.destination);
        const std::string bytes = read_file(payload_);
        const auto own_part = [&] { std::ofstream(paths.part, std::ios::binary) << bytes.substr(0, 15); };
        // Bytes the engine may trust, written before anything is planted.
        switch (w.beside) {
            case Beside::Nothing: break;
            case Beside::RecordKept:
                ASSERT_TRUE(download::write_resume_record(paths.resume, {spec.url, kEtag, kSize, {}, 15}));
                break;
            case Beside::RecordTodo:
                ASSERT_TRUE(download::write_resume_record(paths.resume, {spec.url, kEtag, kSize, {{15, kSize}}, {}}));
                break;
            case Beside::OwnPart: own_part(); break;
            case Beside::OwnPartAndRecord:
                own_part();
                ASSERT_TRUE(download::write_resume_record(paths.resume, {spec.url, kEtag, kSize, {}, 15}));
                break;
        }
        fs::path name = spec.destination;
        name += w.suffix;
        plant(p, name, outside);
        const auto before = snapshot(outside.root);

        RecordingEventSink sink;
        if (w.local) {
            events_.attach(sink);
            engine().start_artifact_download(spec, local_, progress_, std::nullopt);
            events_.detach(sink);
        } else {
            ASSERT_TRUE(run_download(spec, sink, crash_, progress_));
        }

        EXPECT_EQ(milestones(sink.events()).back(), "download-complete null");
        EXPECT_EQ(snapshot(outside.root), before);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(spec.destination)));
        EXPECT_TRUE(read_file(spec.destination) == bytes);
        EXPECT_EQ(entries(spec.destination.parent_path()), std::vector<std::string>{"QuorelStudioInstaller.pkg"});
    }

    void SetUp() override {
        payload_ = serve_installer(kSize, {{"etag", kEtag}});
        local_ = dir_ / "local.pkg";
        fs::copy_file(payload_, local_);
    }

    fs::path payload_;
    fs::path local_;
};

TEST_F(DownloadCacheNames, WhateverIsPlantedAtACacheNameIsRemovedNeverWrittenThrough) {
    const Where wheres[] = {
        {".part", Beside::RecordKept, false},    // a resume on one connection would append to it
        {".part", Beside::RecordTodo, false},    // several connections would write into it in place
        {".resume", Beside::OwnPart, false},     // the record would be read through it
        {".resume.new", Beside::OwnPartAndRecord, false},  // the next record would be written through it
        {".copying", Beside::Nothing, true},     // the local copy would be written through it
        {"", Beside::Nothing, false},            // the cached copy's check would read it
        {"", Beside::Nothing, true},             // the local copy is published over it
    };
    for (const auto& w : wheres) {
        for (const Plant p :
             {Plant::LinkToFile, Plant::LinkToFolder, Plant::DanglingLink, Plant::Fifo, Plant::Folder}) {
            SCOPED_TRACE(std::string(plant_name(p)) + " at \"QuorelStudioInstaller.pkg" + w.suffix + "\"" +
                         (w.local ? ", local file" : ""));
            run_case(w, p);
        }
    }
    SCOPED_TRACE("own file too small to be a package at the package's name");
    run_case({"", Beside::Nothing, false}, Plant::TinyFile);
}

// A folder that holds a mount point cannot be removed: the start fails
// naming it, and what is mounted there keeps its bytes.
TEST_F(DownloadCacheNames, SomethingThatCannotBeRemovedFailsTheStartNamingItsPath) {
    struct Case {
        const char* suffix;
        bool local;
        bool start_fails;  // else the transfer's error event
    };
    const Case cases[] = {
        {".part", false, false},
        {"", false, true},
        {".copying", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("QuorelStudioInstaller.pkg") + c.suffix);
        TempDir scratch;
        auto spec = installer();
        spec.destination = scratch / "work" / "QuorelStudioInstaller.pkg";
        fs::path name = spec.destination;
        name += c.suffix;
        fs::create_directories(name / "mnt");
        if (::mount("tmpfs", (name / "mnt").c_str(), "tmpfs", 0, "size=64k") != 0)
            QS_SKIP_OR_FAIL_IN_CI() << "cannot mount a small tmpfs here (needs root)";
        struct Unmount {
            fs::path at;
            ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
        } unmount{name / "mnt"};
        std::ofstream(name / "mnt" / "kept.bin") << kVictimBytes;
        const auto requests_before = server_.requests_for(kPkgPath).size();

        const std::string expected = "IO error: \u201c" + name.string() +
                                     "\u201d is in the way of the download (it could not be removed: Device or "
                                     "resource busy). Remove it, then try again.";
        RecordingEventSink sink;
        events_.attach(sink);
        std::string thrown;
        try {
            engine().start_artifact_download(spec, c.local ? std::optional(local_) : std::nullopt, progress_,
                                             std::nullopt);
        } catch (const bridge::CommandError& e) {
            thrown = e.text();
        }
        if (c.start_fails) {
            EXPECT_EQ(thrown, expected);
        } else {
            EXPECT_EQ(thrown, "");
            ASSERT_TRUE(settled(sink, spec));
            tasks_.wait_idle();
            EXPECT_EQ(milestones(sink.events()), std::vector<std::string>{"download-error " + Json(expected).dump()});
        }
        events_.detach(sink);
        EXPECT_EQ(server_.requests_for(kPkgPath).size(), requests_before);
        EXPECT_EQ(read_file(name / "mnt" / "kept.bin"), kVictimBytes);
    }
}

// ---- bounds of a body ------------------------------------------------------

class DownloadBounds : public DownloadHarness {};

TEST_F(DownloadBounds, EveryBodyStopsAtItsBoundWithAClearError) {
    struct Case {
        const char* name;
        std::size_t size;  // of the file served
        Json directive;
        std::uint64_t max_size;  // the artifact's ceiling in this case
        std::string error;       // "{url}" stands for the package's
        std::uint64_t bound;     // the most that may have been written
        std::uint64_t kept = 0;  // bytes of an interrupted transfer, resumed
    };
    constexpr std::uint64_t kCeiling = 1u << 20;
    const std::string endless =
        "Download error: {url} sent more than 1 MB without announcing its size, more than the package can be; the "
        "download was stopped";
    const Case cases[] = {
        {"endless chunked body", 3u << 20, {{"length", "chunked"}}, kCeiling, endless, kCeiling},
        {"endless body ending at close", 3u << 20, {{"length", "none"}}, kCeiling, endless, kCeiling},
        {"10 GiB declared", 100'000, {{"length", 10ull << 30}}, 8ull << 30,
         "Download error: the server announced 10.0 GB for {url}, more than the package can be (8.0 GB); nothing "
         "was downloaded",
         0},
        // The resumed answer says the file ends at 100000, then sends on.
        {"more bytes than announced", 300'000,
         {{"length", "chunked"}, {"etag", kEtag}, {"headers", {{"Content-Range", "bytes 50000-99999/100000"}}}},
         8ull << 30, "Download error: {url} sent more than the 100000 bytes it announced; the download was stopped",
         100'000, 50'000},
        {"empty package", 0, {{"body", ""}}, 8ull << 30, "Download error: the file at {url} is empty, not the package",
         0},
        {"empty package without a length", 0, {{"body", ""}, {"length", "chunked"}}, 8ull << 30,
         "Download error: the file at {url} is empty, not the package", 0},
        {"a few bytes", 0, {{"body", "tiny"}}, 8ull << 30,
         "Download error: the file at {url} holds only 4 bytes, too few to be the package", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir scratch;
        const auto payload = dir_ / "payload.bin";
        write_payload(payload, c.size);
        Json directive = c.directive;
        if (!directive.contains("body")) directive["file"] = payload.string();
        server_.route(kPkgPath, Json::array({directive}));
        // The checksum matches what is served: only the bound stops it.
        const auto served = dir_ / "served.bin";
        std::ofstream(served, std::ios::binary | std::ios::trunc)
            << (directive.contains("body") ? directive["body"].get<std::string>() : read_file(payload));
        server_.route(kPkgMd5Path, Json::array({{{"md5_of", served.string()}}}));
        auto spec = installer();
        spec.destination = scratch / "QuorelStudioInstaller.pkg";
        spec.max_size = c.max_size;
        if (c.kept > 0) {
            const auto paths = download::part_paths(spec.destination);
            std::ofstream(paths.part, std::ios::binary) << read_file(payload).substr(0, c.kept);
            ASSERT_TRUE(download::write_resume_record(paths.resume, {spec.url, kEtag, 100'000, {}, c.kept}));
        }
        const auto requests_before = server_.requests_for(kPkgPath).size();

        RecordingEventSink sink;
        RecordingReporter crash;
        auto progress = std::make_shared<state::DownloadProgress>();
        ASSERT_TRUE(run_download(spec, sink, crash, progress));

        std::string expected = c.error;
        expected.replace(expected.find("{url}"), 5, spec.url);
        EXPECT_EQ(milestones(sink.events()).back(), "download-error " + Json(expected).dump());
        EXPECT_TRUE(sink.named("download-complete").empty());
        for (const auto& e : sink.named("download-progress"))
            EXPECT_LE(e.payload["downloaded_bytes"].get<std::uint64_t>(), c.bound);
        EXPECT_LE(progress->downloaded.load(), c.bound);
        // Not a failure that passes: asked once.
        EXPECT_EQ(server_.requests_for(kPkgPath).size(), requests_before + 1);
        ASSERT_EQ(crash.messages().size(), 1u);
        EXPECT_EQ(entries(scratch.path()), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace qs::test
