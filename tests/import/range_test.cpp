#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "spray/encode_plan.h"
#include "spray/import/import_range.h"

namespace sprayui {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct RangeCase {
    const char* name;
    ImportRange range;
    bool valid;
};

TEST(ImportRangeTest, AcceptsOnlyFiniteOrderedRangesAndBoundedSpeeds)
{
    const RangeCase cases[] = {
        {"defaults", {0, 0, 1}, true},
        {"speed at lower bound", {0, 0, 0.01}, true},
        {"speed at upper bound", {0, 0, 100}, true},
        {"start below end", {3, 5, 1}, true},
        {"huge finite start and end", {1e300, 1.5e300, 1}, true},
        {"start with open end", {7.5, 0, 1}, true},
        {"negative start", {-1, 0, 1}, false},
        {"negative zero start", {-0.0, 0, 1}, true},
        {"negative end", {0, -2, 1}, false},
        {"end equal to start", {2, 2, 1}, false},
        {"end below start", {5, 3, 1}, false},
        {"speed too small", {0, 0, 0.005}, false},
        {"speed too large", {0, 0, 101}, false},
        {"zero speed", {0, 0, 0}, false},
        {"NaN start", {kNaN, 0, 1}, false},
        {"NaN end", {0, kNaN, 1}, false},
        {"NaN speed", {0, 0, kNaN}, false},
        {"infinite start", {kInf, 0, 1}, false},
        {"infinite end", {0, kInf, 1}, false},
        {"infinite speed", {0, 0, kInf}, false},
        {"negative infinite start", {-kInf, 0, 1}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.valid) {
            EXPECT_NO_THROW(checkImportRange(c.range));
        } else {
            try {
                checkImportRange(c.range);
                ADD_FAILURE() << "accepted";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Invalid import range or speed");
            }
        }
    }
}

TEST(ImportRangeTest, CancelFlagThrowsCancelled)
{
    std::atomic<bool> cancel{false};
    EXPECT_NO_THROW(throwIfCancelled(cancel));
    cancel = true;
    try {
        throwIfCancelled(cancel);
        ADD_FAILURE() << "not cancelled";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cancelled");
    }
}

TEST(ImportRangeTest, DispatchesByExtensionIgnoringCase)
{
    const struct {
        const char* path;
        Importer importer;
    } cases[] = {
        {"a.gif", Importer::Gif},          {"dir/A.GIF", Importer::Gif},
        {"x.Gif", Importer::Gif},          {"x.tga", Importer::ImageFile},
        {"x.TGA", Importer::ImageFile},    {"x.vtf", Importer::ImageFile},
        {"x.VTF", Importer::ImageFile},    {"x.png", Importer::StillImage},
        {"x.jpg", Importer::StillImage},   {"x.Jpeg", Importer::StillImage},
        {"x.BMP", Importer::StillImage},   {"x.webp", Importer::Video},
        {"x.avi", Importer::Video},        {"noextension", Importer::Video},
        {"dir.gif/clip", Importer::Video}, {"x.gif.mp4", Importer::Video},
        {"x.png.gif", Importer::Gif},      {".gif", Importer::Video}, // a hidden file's name, not an extension
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(importerFor(std::filesystem::path(c.path)), c.importer);
    }
    EXPECT_EQ(importerFor(std::filesystem::path(u8"x.g\u00EFf")), Importer::Video);
}

TEST(ImportRangeTest, LowerExtensionKeepsTheDotAndFoldsAsciiOnly)
{
    EXPECT_EQ(lowerExtension("a/B.TgA"), ".tga");
    EXPECT_EQ(lowerExtension("a/B"), "");
    EXPECT_EQ(lowerExtension("a/B."), ".");
}

} // namespace
} // namespace sprayui
