// Writes the seed corpora of the fuzz targets from the tests' own picture fixtures:
//   blobview-fuzz-corpus DIR   makes DIR/picture_field, DIR/type_mapping and DIR/png.
#include "support/FixtureAnimations.h"
#include "support/FixturePictures.h"
#include "tools/picturewriters/CursorFile.h"

#include <QGuiApplication>
#include <QPainter>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using fixtures::Bytes;

namespace {

// Writes one seed, replacing a file of that name from an earlier run. Throws when the stream
// reports failure, which ends the whole run through the handler in main.
void write(const fs::path& dir, const std::string& name, const Bytes& bytes) {
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state in which write does nothing, so this one
    // check catches that case too.
    if (!out)
        throw std::runtime_error("cannot write " + (dir / name).string());
}

// The bytes of `s` alone, with no terminating zero added, so it suits both file signatures and
// whole text files.
Bytes text(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

/// A small picture with a few colours, some of them half or fully transparent, so palettes,
/// masks and alpha paths all get seeds.
QImage colourful(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(QColor(20, 60, 210, 255));
    QPainter p(&image);
    p.fillRect(0, 0, w / 2, h / 2, QColor(200, 30, 40, 255));
    p.fillRect(w / 2, h / 2, w - w / 2, h - h / 2, QColor(10, 200, 10, 0));
    p.fillRect(0, h / 2, w / 2, h - h / 2, QColor(250, 250, 0, 128));
    return image;
}

/// The elements of Qt's Apple icon files of `sides` joined into one file, without their tables
/// of contents, so the file holds several images.
Bytes joinedIcns(const std::vector<int>& sides) {
    Bytes body;
    for (int side : sides) {
        const Bytes file = fixtures::qtFile(fixtures::patternImage(side, side), "icns");
        // "icns", length, then "TOC " of 16 bytes, then the one image element.
        body.insert(body.end(), file.begin() + 24, file.end());
    }
    // The length after the signature is big-endian and counts the 8 bytes of signature and length
    // as well as the elements.
    Bytes out = text("icns");
    fixtures::appendBe32(out, static_cast<std::uint32_t>(8 + body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

/// An Apple icon file of `parts` tiny unknown elements: the cap on parts refuses it.
Bytes manyPartIcns(std::uint32_t parts) {
    Bytes out = text("icns");
    // Each part takes 12 bytes: a four-letter type, a length that counts the whole part, and 4
    // bytes of content. For 2000 parts the file is 8 + 24000 = 24008 bytes long, so its lengths
    // are all consistent and only the number of parts is unusual.
    fixtures::appendBe32(out, 8 + 12 * parts);
    for (std::uint32_t i = 0; i < parts; ++i) {
        fixtures::append(out, "abcd");
        fixtures::appendBe32(out, 12);
        fixtures::appendBe32(out, i);
    }
    return out;
}

/// Qt's 32-bit icon of `image` with every alpha byte cleared, so its AND mask decides.
Bytes zeroAlphaIcon(const QImage& image) {
    Bytes ico = fixtures::qtFile(image.convertToFormat(QImage::Format_ARGB32), "ico");
    // The pixels follow the 6-byte icon header, one 16-byte directory entry and the 40-byte bitmap
    // header, which holds only for a file with a single image.
    const std::size_t pixels = 22 + 40;
    // Ends where the colour pixels end, so the AND mask behind them keeps its bits. For a 12 by 10
    // image that is 62 + 480 = 542, and the bytes cleared are 65, 69 and so on up to 541.
    const std::size_t end = pixels + 4u * static_cast<std::size_t>(image.width() * image.height());
    for (std::size_t i = pixels + 3; i < end && i < ico.size(); i += 4)
        ico[i] = 0;
    return ico;
}

// Builds a few source images in different pixel formats, encodes them into a table of named seeds
// and writes the table out. The header variants, the truncated files and the hand-written texts
// are there to reach paths that a well-formed file of an encoder would not.
void pictureSeeds(const fs::path& dir) {
    const QImage pattern = fixtures::patternImage(16, 8);
    const QImage alpha = colourful(12, 10);
    const QImage grey = pattern.convertToFormat(QImage::Format_Grayscale8);
    const QImage mono = pattern.convertToFormat(QImage::Format_Mono);
    const QImage indexed = alpha.convertToFormat(QImage::Format_Indexed8);

    struct Seed {
        std::string name;
        Bytes file;
        const char* header; // extension header to put in front as a second seed, or null
    };
    // Names must differ, also from those exifSeeds writes into the same folder, since a repeated
    // name silently replaces the earlier seed. The truncated entries are cut by exact amounts:
    // "bmp-unpadded" keeps 3 * 16 + 54 - 1 = 101 bytes, that is 54 of headers and three rows of 15
    // bytes padded to 16, less the last padding byte. "jpeg-progressive-no-eoi" loses the two
    // bytes of its end marker and "gif-no-trailer" its single trailer byte.
    std::vector<Seed> seeds = {
        {"png-rgb", fixtures::qtFile(pattern, "png"), "png"},
        {"png-alpha", fixtures::qtFile(alpha, "png"), nullptr},
        {"png-grey", fixtures::qtFile(grey, "png"), nullptr},
        {"png-mono", fixtures::qtFile(mono, "png"), nullptr},
        {"png-palette", fixtures::qtFile(indexed, "png"), nullptr},
        {"png-interlaced", fixtures::interlacedPng(alpha), nullptr},
        {"xpm", fixtures::qtFile(indexed, "xpm"), ".XPM"},
        {"bmp-rgb", fixtures::qtFile(pattern, "bmp"), "bmp"},
        {"bmp-palette", fixtures::qtFile(indexed, "bmp"), nullptr},
        {"bmp-mono", fixtures::qtFile(mono, "bmp"), nullptr},
        {"ico", fixtures::qtFile(alpha, "ico"), "ico"},
        {"icns", fixtures::qtFile(fixtures::patternImage(16, 16), "icns"), "icns"},
        {"jpeg", fixtures::jpegFile(pattern), "jpeg"},
        {"jpeg-grey", fixtures::jpegFile(pattern, {fixtures::JpegColour::Grey}), nullptr},
        {"jpeg-cmyk", fixtures::jpegFile(pattern, {fixtures::JpegColour::Cmyk}), nullptr},
        {"jpeg-ycck", fixtures::jpegFile(pattern, {fixtures::JpegColour::Ycck}), nullptr},
        {"jpeg-progressive", fixtures::jpegFile(pattern, {fixtures::JpegColour::Rgb, true}),
         "JFIF"},
        {"jpeg-progressive-444",
         fixtures::jpegFile(colourful(24, 16).convertToFormat(QImage::Format_RGB32),
                            {fixtures::JpegColour::Rgb, true, 90, true}),
         nullptr},
        {"jpeg-progressive-no-eoi",
         fixtures::truncated(
             fixtures::jpegFile(pattern, {fixtures::JpegColour::Grey, true}),
             fixtures::jpegFile(pattern, {fixtures::JpegColour::Grey, true}).size() - 2),
         nullptr},
        {"jpeg-scan-per-component",
         fixtures::jpegFile(pattern, {fixtures::JpegColour::Rgb, false, 90, false, true}), nullptr},
        {"jpeg-arithmetic-empty-scan", fixtures::arithmeticJpegWithEmptyScan(64, 48), nullptr},
        {"tiff", fixtures::qtFile(pattern, "tiff"), "tif"},
        {"tiff-alpha", fixtures::qtFile(alpha, "tiff"), nullptr},
        {"tiff-mono", fixtures::qtFile(mono, "tiff"), nullptr},
        {"gif", fixtures::gifFile(pattern), "gif"},
        {"gif-transparent", fixtures::gifFile(indexed, 2), nullptr},
        {"ppm", fixtures::qtFile(pattern, "ppm"), "ppm"},
        {"pgm", fixtures::qtFile(grey, "pgm"), nullptr},
        {"pbm", fixtures::qtFile(mono, "pbm"), "pbm"},
        {"p1", text("P1\n4 2\n0 1 0 1\n1 0 1 0\n"), nullptr},
        {"p1-packed", text("P1\n# no spaces\n5 2\n10110\n01001\n"), "pbm"},
        {"webp", fixtures::qtFile(pattern, "webp"), "webp"},
        {"webp-alpha", fixtures::qtFile(alpha, "webp"), nullptr},
        {"icns-several", joinedIcns({16, 64, 32}), "icns"},
        {"icns-many-parts", manyPartIcns(2000), "icns"},
        {"ico-zero-alpha", zeroAlphaIcon(alpha), "ico"},
        {"bmp-unpadded",
         fixtures::truncated(fixtures::qtFile(fixtures::patternImage(5, 3), "bmp"),
                             3 * 16 + 54 - 1),
         "bmp"},
        {"gif-no-trailer",
         fixtures::truncated(fixtures::gifFile(pattern), fixtures::gifFile(pattern).size() - 1),
         "gif"},
        {"p2", text("P2\n2 2\n255\n0 64\n128 255\n"), nullptr},
        {"p3", text("P3\n2 1\n255\n200 30 40 20 60 210\n"), nullptr},
    };
    const QByteArray cursor = blobview::encodeCursor(alpha, 3, 4);
    // Added after the table because the encoder returns a QByteArray, which has to be copied into
    // Bytes; the loop below then treats it like the others.
    seeds.push_back({"cur", Bytes(cursor.begin(), cursor.end()), "cur"});

    for (const Seed& seed : seeds) {
        write(dir, seed.name, seed.file);
        // "bmp-rgb" is written both as it is and as "bmp-rgb-header"; "bmp-mono", with a null
        // header, is written once.
        if (seed.header)
            write(dir, seed.name + "-header", fixtures::withHeader(seed.header, seed.file));
    }
    // A header whose format does not match the data behind it, and one that names nothing.
    write(dir, "header-mismatch", fixtures::withHeader("png", fixtures::jpegFile(pattern)));
    write(dir, "header-unknown", fixtures::withHeader("jp", fixtures::jpegFile(pattern)));
}

/// JPEGs whose Exif block carries a thumbnail, whole and with its length claiming too much.
void exifSeeds(const fs::path& dir) {
    const Bytes main = fixtures::jpegFile(fixtures::patternImage(32, 24));
    const Bytes thumbnail = fixtures::jpegFile(fixtures::patternImage(8, 6));
    write(dir, "exif-thumbnail", fixtures::withExifThumbnail(main, thumbnail, 6));
    // The same thumbnail, but with a claimed length of 1048576 bytes, far beyond what the file
    // holds, so a reader has to check the length against the data it really has.
    write(dir, "exif-thumbnail-long", fixtures::withExifThumbnail(main, thumbnail, 1, 1u << 20));
}

// Each seed is one storage byte followed directly by the text of the type, without a length or
// terminator: storage 1 with "WORD" gives five bytes. The list mixes upper and lower case, spaces
// inside the brackets and a length that is no number, so the parsing of declared types gets odd
// input as well as plain.
void typeSeeds(const fs::path& dir) {
    // First byte: storage class of the first row (1 integer .. 5 NULL); then the declared type.
    const char* const types[] = {
        "INTEGER",
        "int",
        "BIGINT",
        "LargeInt",
        "SMALLINT",
        "TINYINT",
        "WORD",
        "BOOLEAN",
        "REAL",
        "FLOAT",
        "DOUBLE",
        "TIMESTAMP",
        "DATETIME",
        "DATE",
        "TIME",
        "CURRENCY",
        "MONEY",
        "VARCHAR(100)",
        "CHAR(20)",
        "NUMERIC(10,2)",
        "DECIMAL(20, 6)",
        "NUMERIC",
        "TEXT",
        "CLOB",
        "BLOB",
        "NCHAR(5)",
        "NVARCHAR(x)",
        "NCLOB",
        "VARBINARY(70000)",
        "BINARY(16)",
        "",
        "STRING",
        "varchar ( 12 , 3 )",
    };
    // Runs on across types, three files for each: "BIGINT", third in the list, gives type-6,
    // type-7 and type-8. A type inserted in the middle therefore renumbers the files of those
    // after it.
    int n = 0;
    for (const char* type : types)
        for (const std::uint8_t storage : {1, 4, 5}) {
            Bytes seed{storage};
            const Bytes t = text(type);
            seed.insert(seed.end(), t.begin(), t.end());
            write(dir, "type-" + std::to_string(n++), seed);
        }
}

/// Small PNGs of every colour type and depth, plain and interlaced, with a 32 KiB window so
/// the direct decoder takes them.
void pngSeeds(const fs::path& dir) {
    // Colour type, then the bit depths to write for it. PNG does not allow every depth with every
    // colour type, so each has a list of its own.
    const std::pair<int, std::vector<int>> depths[] = {
        {0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8}}};
    for (const auto& [colour, list] : depths)
        for (const int depth : list)
            for (const bool interlaced : {false, true}) {
                fixtures::PngLayout layout;
                // A width of 9 leaves rows that end inside a byte at the small depths: at depth 1
                // a row takes two bytes with 7 bits unused, at depth 4 five bytes with 4 unused.
                layout.width = 9;
                layout.height = 7;
                layout.depth = depth;
                layout.colour = colour;
                layout.interlaced = interlaced;
                if (colour == 3) {
                    // Nine bytes make three RGB entries. The single transparency byte belongs to
                    // the first; PNG takes entries without one as opaque.
                    layout.palette = {200, 30, 40, 20, 60, 210, 0, 0, 0};
                    layout.transparency = {128};
                } else if (colour == 0) {
                    // For grey the transparent colour is one 16-bit sample, hence two bytes at
                    // whatever depth; for RGB below it is three samples, hence six. Colour types 4
                    // and 6 get none, since they have an alpha channel and PNG forbids the chunk
                    // there.
                    layout.transparency = {0, 0};
                } else if (colour == 2) {
                    layout.transparency = {0, 0, 0, 0, 0, 0};
                }
                layout.idatSize = interlaced ? 0 : 40;
                // The name holds all three loop variables, so no two layouts share a file: colour
                // 3 at depth 4 gives "png-3-4" and "png-3-4-interlaced".
                write(dir,
                      "png-" + std::to_string(colour) + "-" + std::to_string(depth) +
                          (interlaced ? "-interlaced" : ""),
                      fixtures::pngOfLayout(layout));
            }
}

} // namespace

/// Animations of every disposal and blend, and ones that claim more than they hold.
void animationSeeds(const fs::path& dir) {
    using fixtures::ApngFrame;
    using fixtures::GifFrame;
    // The last rectangle starts at 15, 12 and is 10 by 10, so it would reach 25, 22 on a canvas of
    // 20 by 16 and has to be clipped or refused.
    write(dir, "gif-disposals",
          fixtures::gifAnimation({20, 16},
                                 {{QRect(0, 0, 20, 16), 0, 10, 1},
                                  {QRect(3, 3, 8, 8), 2, 20, 3},
                                  {QRect(10, 5, 8, 8), 1, 0, 2, 1, true},
                                  {QRect(15, 12, 10, 10), 3, 5, 0}},
                                 3));
    // The second frame is 5000 by 5000, 25 million pixels, on a canvas of 8 by 8: a reader that
    // allocates by the frame's size and not the canvas pays for it here.
    write(dir, "gif-huge-frame",
          fixtures::gifAnimation({8, 8}, {{QRect(0, 0, 8, 8), 0}, {QRect(0, 0, 5000, 5000), 1}}));
    const QImage alpha = colourful(12, 10);
    const QImage pattern = fixtures::patternImage(16, 12);
    // The smaller image is 12 by 10. At 4, 2 it ends exactly at the canvas corner 16, 12, while at
    // 10, 8 it would reach 22, 18 and so lies partly outside.
    write(dir, "apng-ops",
          fixtures::apngFile({16, 12},
                             {{pattern, {0, 0}, 1, 10, 0, 0},
                              {alpha, {2, 1}, 1, 20, 2, 1},
                              {alpha.mirrored(), {4, 2}, 0, 0, 1, 0},
                              {alpha, {10, 8}, 3, 100, 0, 1}},
                             2));
    // Two frames are passed along with the number 2147483647, so nothing may be reserved or looped
    // over on the strength of what the file claims.
    write(dir, "apng-claims", fixtures::apngFile({16, 12}, {{pattern}, {alpha}}, 0, 0x7fffffffu));
}

// Makes the folders, then fills them one group at a time. Returns 2 for a wrong call and 1 when
// something throws; seeds written before the failure stay where they are.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    // Lets the tool run without a display, while a platform the user has set is kept. It must come
    // before the QGuiApplication, which reads the variable as it is constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const fs::path root = argv[1];
    try {
        // Made first because opening an output file does not create its folder; folders that exist
        // already are no error.
        for (const char* name : {"picture_field", "type_mapping", "png", "animation"})
            fs::create_directories(root / name);
        pictureSeeds(root / "picture_field");
        pngSeeds(root / "png");
        typeSeeds(root / "type_mapping");
        animationSeeds(root / "animation");
        exifSeeds(root / "picture_field");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
