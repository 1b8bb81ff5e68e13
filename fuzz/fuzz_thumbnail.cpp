// Fuzz target: the thumbnail's whole path as a file manager runs it on a file it shows, perhaps
// a downloaded one. The input is a folder of map level files (fuzz/thumbnail_input.h); the
// thumbnail of one of them is made (its sibling levels compared, the chosen one's tiles decoded
// and scaled) and its PNG made and read back. On every input: a reason or a picture of the
// size the chosen level gives, at most kMaxDecodedTiles tiles decoded, a PNG that gives the
// picture back with the texts file managers check, and, in sanitizer builds, a heap that stays
// within what the thumbnailer's memory limit leaves it.
#include <unistd.h>

#include <QImage>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/thumbnail_input.h"
#include "tools/png_output.h"
#include "tools/thumbnail.h"

#if defined(__SANITIZE_ADDRESS__)
#define TESSELLOR_HEAP_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESSELLOR_HEAP_HOOKS 1
#endif
#endif

#ifdef TESSELLOR_HEAP_HOOKS
#include <atomic>

// The sanitizer runtime's allocator hooks; GCC ships the functions but not clang's header.
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                              void (*free_hook)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* block);
}
#endif

namespace {

namespace fs = std::filesystem;

// The 64 MB the thumbnailer promises, less the some 20 MB its program holds before it reads a
// file (code, Qt's libraries and their data).
constexpr std::int64_t kHeapBudgetBytes = std::int64_t(40) << 20;

void Check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "thumbnail: %s\n", what);
    std::abort();
}

#ifdef TESSELLOR_HEAP_HOOKS
// The bytes allocated and not yet freed since the input began, and the most of them at once.
// Blocks from before the input that it frees count against it, so the peak may read low by
// those, never high.
std::atomic<std::int64_t> gLiveBytes{0}, gPeakBytes{0};

void CountAllocation(const volatile void*, std::size_t size) {
    const std::int64_t live = gLiveBytes += std::int64_t(size);
    std::int64_t peak = gPeakBytes.load();
    while (live > peak && !gPeakBytes.compare_exchange_weak(peak, live)) {
    }
}

void CountRelease(const volatile void* block) {
    gLiveBytes -= std::int64_t(__sanitizer_get_allocated_size(block));
}
#endif

// A folder of this process's own for the input's files, removed at exit.
struct Folder {
    fs::path path;
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "fuzz_thumbnail.XXXXXX").string();
        Check(::mkdtemp(pattern.data()) != nullptr, "cannot make a folder for the input's files");
        path = pattern;
#ifdef TESSELLOR_HEAP_HOOKS
        __sanitizer_install_malloc_and_free_hooks(CountAllocation, CountRelease);
#endif
    }
    ~Folder() {
        std::error_code error;
        fs::remove_all(path, error);
    }
};

// The picture as the PNG gives it back, pixel for pixel, with the texts file managers check.
void CheckPng(const thumbnail::Picture& picture, const std::string& original) {
    const std::vector<std::uint8_t> png = thumbnail::ThumbnailPng(picture, original);
    QImage back;
    Check(back.loadFromData(png.data(), int(png.size()), "PNG"), "the PNG does not read back");
    back = back.convertToFormat(QImage::Format_ARGB32);
    Check(back.width() == picture.width && back.height() == picture.height, "the PNG has another size");
    for (int y = 0; y < picture.height; ++y)
        Check(std::equal(picture.argb.begin() + std::ptrdiff_t(y) * picture.width,
                         picture.argb.begin() + std::ptrdiff_t(y + 1) * picture.width,
                         reinterpret_cast<const std::uint32_t*>(back.constScanLine(y))),
              "the PNG's pixels differ from the picture");
    Check(back.text(QStringLiteral("Thumb::URI")).startsWith(QStringLiteral("file:///")), "the PNG names no URI");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Folder folder;
    const ThumbnailInput input = ReadThumbnailInput(data, size);
    if (input.files.empty()) return 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder.path, error)) fs::remove(entry.path(), error);
    for (const ThumbnailFile& file : input.files) {
        std::ofstream out(folder.path / ThumbnailFileName(file.name), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.bytes.data()), std::streamsize(file.bytes.size()));
        Check(bool(out), "cannot write the input's files");
    }
    const std::string asked = (folder.path / ThumbnailFileName(input.files[input.asked].name)).string();

#ifdef TESSELLOR_HEAP_HOOKS
    gLiveBytes = 0;
    gPeakBytes = 0;
#endif
    std::string reason;
    const thumbnail::Picture picture = thumbnail::MakeThumbnail(asked, input.size, reason);
    Check(picture.decodedTiles <= thumbnail::kMaxDecodedTiles, "more tiles decoded than the budget");
    if (picture.width == 0) {
        Check(!reason.empty() && picture.argb.empty(), "neither a picture nor a reason");
    } else {
        Check(reason.empty(), "a picture and a reason");
        Check(picture.argb.size() == std::size_t(picture.width) * std::size_t(picture.height),
              "the pixels do not fill the picture");
        // The longer side is the size asked, or the chosen level's own when that is smaller.
        std::string unused;
        const thumbnail::LevelChoice level = thumbnail::ChooseLevel(asked, input.size, unused);
        const std::int64_t levelSide = std::int64_t(std::max(level.cols, level.rows)) * 256;
        Check(std::max(picture.width, picture.height) == std::min<std::int64_t>(input.size, levelSide) &&
                  std::min(picture.width, picture.height) >= 1,
              "the picture is not of the size the level gives");
        CheckPng(picture, asked);
    }
#ifdef TESSELLOR_HEAP_HOOKS
    if (gPeakBytes > kHeapBudgetBytes) {
        std::fprintf(stderr, "thumbnail: %lld bytes on the heap at once, more than the %lld its memory limit leaves\n",
                     static_cast<long long>(gPeakBytes.load()), static_cast<long long>(kHeapBudgetBytes));
        std::abort();
    }
#endif
    return 0;
}
