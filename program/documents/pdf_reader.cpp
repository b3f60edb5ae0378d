// PDF reading with qpdf: whether a page is one image, and that image as it is stored (its samples as qpdf's filters
// decode them, or its CCITT fax code), for the program to encode. Built into libabic_pdf.so beside the writer; it knows
// the program only through the C records of pdf_plugin.h.
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "program/documents/pdf_plugin.h"
#include "program/documents/qpdf_crypto.h"

// Decides for each page of a PDF whether its content is a single plain image that can be handed
// over as stored, and otherwise says why the page must be rendered. The program gets a table of
// functions from abic_pdf_reader, opens a document and asks for pages by index. Each request scans
// the content stream, then checks the image's dictionary, then fetches its data. A thrown Render
// becomes a normal answer of kind "render"; a std::exception becomes an error code with a message.
// The document owns the bytes a record points to, so they last until the next page request or the
// close.
struct PdfDocument {
    QPDF pdf;
    std::vector<QPDFPageObjectHelper> pages;
    std::shared_ptr<Buffer> data;   // the page asked for last: its stream's bytes
    std::vector<uint8_t> expanded;  // or its samples, an indexed image's looked up
};

namespace abic_tool {
namespace {

// `text` as a C string of at most `size` bytes.
void say(const std::string &text, char *out, uint64_t size) {
    // With a size of 0, `size - 1` below would wrap to a huge length.
    if (out == nullptr || size == 0) return;
    // Longer text is cut to leave room for the terminator: a 256-byte note holds at most 255
    // characters.
    const size_t length = std::min<uint64_t>(text.size(), size - 1);
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
}

// A transformation matrix [a b c d e f], as PDF's cm gives one.
using Matrix = std::array<double, 6>;
constexpr Matrix kIdentity{1, 0, 0, 1, 0, 0};

// m, then n: the matrix of the two applied in turn (PDF's cm makes M x CTM the CTM).
Matrix times(const Matrix &m, const Matrix &n) {
    // The order matters: scaling by 2 and then moving by 10 gives an offset of 10, while moving
    // first and then scaling gives 20.
    return {m[0] * n[0] + m[1] * n[2], m[0] * n[1] + m[1] * n[3],        m[2] * n[0] + m[3] * n[2],
            m[2] * n[1] + m[3] * n[3], m[4] * n[0] + m[5] * n[2] + n[4], m[4] * n[1] + m[5] * n[3] + n[5]};
}

bool in(const std::string &word, std::initializer_list<const char *> words) {
    return std::any_of(words.begin(), words.end(), [&](const char *w) { return word == w; });
}

// What a page's content does: the images it draws (through Do), and
// whether it paints anything else. Invisible text (render mode 3, the text
// layer that OCR lays over a scan) paints nothing.
class ContentScan : public QPDFObjectHandle::ParserCallbacks {
  public:
    // The parts of the graphics state that matter here; q saves them and Q restores them together.
    struct State {
        Matrix ctm = kIdentity;
        int text_mode = 0;
    };

    // The parser delivers operands before their operator, so they are collected until an operator
    // arrives, acted on, and dropped. An operator with operands of the wrong number or type has no
    // effect on the state.
    void handleObject(QPDFObjectHandle object) override {
        if (object.isInlineImage()) {
            paints = "an inline image";
            return;
        }
        if (!object.isOperator()) {
            operands_.push_back(object);
            return;
        }
        const std::string op = object.getOperatorValue();
        if (op == "q") {
            saved_.push_back(state_);
        } else if (op == "Q") {
            // A Q without its q is ignored; taking the back of an empty vector would be undefined.
            if (!saved_.empty()) {
                state_ = saved_.back();
                saved_.pop_back();
            }
        } else if (op == "cm" && operands_.size() == 6) {
            Matrix m{};
            for (size_t i = 0; i < 6; ++i) m[i] = operands_[i].isNumber() ? operands_[i].getNumericValue() : 0;
            // The new matrix goes on the left, so it applies before those already in force.
            state_.ctm = times(m, state_.ctm);
        } else if (op == "Tr" && operands_.size() == 1 && operands_[0].isInteger()) {
            state_.text_mode = operands_[0].getIntValueAsInt();
        } else if (op == "Do" && operands_.size() == 1 && operands_[0].isName()) {
            // Keeps the matrix in force at this moment, since later operators may change it.
            // Whether the name stands for an image or a form is settled in stored_image.
            draws.push_back({operands_[0].getName(), state_.ctm});
        } else if (in(op, {"Tj", "TJ", "'", "\""})) {
            // `paints` holds one reason, the latest found; any value at all sends the page to
            // rendering.
            if (state_.text_mode != 3) paints = "text";
        } else if (in(op, {"f", "F", "f*", "B", "B*", "b", "b*", "S", "s"})) {
            paints = "drawings";
        } else if (op == "sh") {
            paints = "a shading";
        } else if (in(op, {"g", "rg", "k", "cs", "sc", "scn"})) {
            // Setting a colour paints nothing by itself. It matters only to a stencil mask, which
            // is painted in the current fill colour; setting black counts as well.
            sets_fill = true;
        }
        // Also done for operators not handled above, whose operands would otherwise spoil the
        // counts tested for the next one.
        operands_.clear();
    }
    // Required by the base class; the findings are judged after parsing, so nothing is left to do.
    void handleEOF() override {}

    // The matrix maps the unit square, which an image fills, to its place on the page.
    struct Draw {
        std::string name;
        Matrix ctm;
    };
    std::vector<Draw> draws;
    std::string paints;  // empty: nothing but what Do draws
    bool sets_fill = false;

  private:
    std::vector<QPDFObjectHandle> operands_;
    State state_;
    std::vector<State> saved_;
};

// An array's numbers, or none when it is not an array of numbers.
std::vector<double> numbers(QPDFObjectHandle array) {
    std::vector<double> values;
    if (!array.isArray()) return values;
    for (QPDFObjectHandle item : array.getArrayAsVector()) {
        // One item that is no number discards the whole list, so callers see either all the values
        // or none.
        if (!item.isNumber()) return {};
        values.push_back(item.getNumericValue());
    }
    return values;
}

// The value of `key` in a dictionary; null when `dict` is none (qpdf throws
// for a key of a direct object that is no dictionary).
QPDFObjectHandle key_of(QPDFObjectHandle dict, const char *key) {
    return dict.isDictionary() ? dict.getKey(key) : QPDFObjectHandle::newNull();
}

// The components of a colour space that reads as gray (1) or RGB (3); 0 for any other.
int components_of(QPDFObjectHandle space) {
    if (space.isName()) {
        const std::string name = space.getName();
        // The short names /G and /RGB are accepted too; a name such as /DeviceCMYK gives 0.
        return name == "/DeviceGray" || name == "/G" ? 1 : name == "/DeviceRGB" || name == "/RGB" ? 3 : 0;
    }
    if (!space.isArray() || space.getArrayNItems() < 1 || !space.getArrayItem(0).isName()) return 0;
    const std::string family = space.getArrayItem(0).getName();
    if (family == "/CalGray") return 1;
    if (family == "/CalRGB") return 3;
    // Only the profile's component count /N is used, not the profile: 1 counts as gray, 3 as RGB,
    // and 4 is turned down.
    if (family == "/ICCBased" && space.getArrayNItems() >= 2 && space.getArrayItem(1).isStream()) {
        QPDFObjectHandle n = key_of(space.getArrayItem(1).getDict(), "/N");
        const int count = n.isInteger() ? n.getIntValueAsInt() : 0;
        return count == 1 || count == 3 ? count : 0;
    }
    return 0;
}

// A filter or its parameters as a list (a name alone, or an array).
std::vector<QPDFObjectHandle> as_list(QPDFObjectHandle object) {
    if (object.isArray()) return object.getArrayAsVector();
    // A missing entry reads as null and gives an empty list, which for /Filter means uncompressed
    // data.
    if (object.isNull()) return {};
    return {object};
}

// The fallback covers a missing dictionary, a missing key and a value of another type; callers
// pass the default they want for the key.
int integer_or(QPDFObjectHandle dict, const char *key, int fallback) {
    if (!dict.isDictionary()) return fallback;
    QPDFObjectHandle value = dict.getKey(key);
    return value.isInteger() ? value.getIntValueAsInt() : fallback;
}

bool bool_or(QPDFObjectHandle dict, const char *key, bool fallback) {
    if (!dict.isDictionary()) return fallback;
    QPDFObjectHandle value = dict.getKey(key);
    return value.isBool() ? value.getBoolValue() : fallback;
}

// The page's rotation, 0, 90, 180 or 270.
int rotation_of(QPDFPageObjectHelper &page) {
    // The attribute may be inherited from a parent node of the page tree; getAttribute looks there
    // as well.
    QPDFObjectHandle rotate = page.getAttribute("/Rotate", false);
    const int degrees = rotate.isInteger() ? rotate.getIntValueAsInt() : 0;
    // The remainder of a negative number is negative in C++, hence the second step: -90 becomes
    // 270, and 450 becomes 90.
    return ((degrees % 360) + 360) % 360;
}

// Not derived from std::exception, so handlers for that type let it through. This separates
// "render this page instead" from a real error.
struct Render {
    std::string why;
};

// Fills `image` with the page's one image; a Render (thrown) when the page
// is not one image as stored, with the reason.
void stored_image(PdfDocument &document, QPDFPageObjectHelper &page, uint64_t max_pixels, PdfStoredImage &image) {
    ContentScan scan;
    page.parseContents(&scan);
    if (!scan.paints.empty()) throw Render{"the page holds " + scan.paints};
    if (scan.draws.empty()) throw Render{"the page holds no image"};
    // Counts draws, not distinct objects: the same image drawn twice is 2.
    if (scan.draws.size() > 1) throw Render{"the page draws " + std::to_string(scan.draws.size()) + " objects"};
    const ContentScan::Draw &draw = scan.draws.front();
    QPDFObjectHandle resources = page.getAttribute("/Resources", false);
    QPDFObjectHandle xobjects = key_of(resources, "/XObject");
    // Both the operand's name and the dictionary's keys include the leading slash, so the name is
    // used as it is.
    QPDFObjectHandle object = xobjects.isDictionary() ? xobjects.getKey(draw.name) : QPDFObjectHandle::newNull();
    if (!object.isStream()) throw Render{"the page draws " + draw.name + ", which it does not hold"};
    QPDFObjectHandle dict = object.getDict();
    if (!dict.getKey("/Subtype").isNameAndEquals("/Image")) throw Render{"the page draws a form, not an image"};
    const Matrix &m = draw.ctm;
    // With the second and third entries near 0 and the first and fourth positive, the image stands
    // upright and unmirrored, m[0] points wide and m[3] high. The tolerance absorbs rounding from
    // multiplied matrices.
    if (std::abs(m[1]) > 1e-6 || std::abs(m[2]) > 1e-6 || m[0] <= 0 || m[3] <= 0)
        throw Render{"its image is drawn turned or mirrored"};
    if (rotation_of(page) != 0)
        throw Render{"the page is shown turned (/Rotate " + std::to_string(rotation_of(page)) + ")"};
    if (!dict.getKey("/SMask").isNull() || !dict.getKey("/Mask").isNull())
        throw Render{"its image has a mask, which shows the page through it"};

    const int width = integer_or(dict, "/Width", 0), height = integer_or(dict, "/Height", 0);
    if (width < 1 || height < 1) throw Render{"its image has no size"};
    // Multiplied in 64 bits, since two large int sizes would overflow. This is a runtime_error and
    // not a Render, so an oversized image fails the page instead of being rendered.
    if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > max_pixels)
        throw std::runtime_error("its image of " + std::to_string(width) + " x " + std::to_string(height) +
                                 " pixels is more than the limit of " + std::to_string(max_pixels) +
                                 " pixels (--max-pixels)");
    image.width = static_cast<uint32_t>(width);
    image.height = static_cast<uint32_t>(height);
    // Pixels per inch from the drawn width in points: 2550 pixels across 612 points give 300.
    // Rounding to hundredths hides small errors in the matrix, so 299.9988 also gives 300.
    image.dpi_x = std::round(width * 72.0 / m[0] * 100) / 100;
    image.dpi_y = std::round(height * 72.0 / m[3] * 100) / 100;

    // The colour space: gray, RGB, a palette over either, or a stencil mask.
    const bool mask = bool_or(dict, "/ImageMask", false);
    QPDFObjectHandle space = dict.getKey("/ColorSpace");
    if (space.isName()) {
        QPDFObjectHandle spaces = key_of(resources, "/ColorSpace");
        // A name may refer to a colour space defined in the page's resources, which then takes its
        // place.
        if (spaces.isDictionary() && spaces.hasKey(space.getName())) space = spaces.getKey(space.getName());
    }
    // Stays null unless the image is indexed; `indexed` below is derived from it.
    QPDFObjectHandle palette = QPDFObjectHandle::newNull();
    int palette_top = 0;
    int components = 1;
    if (mask) {
        // Without a colour operator the fill colour is the initial black, which is what a bilevel
        // result can show.
        if (scan.sets_fill) throw Render{"its image is a stencil painted in a colour the page sets"};
    } else if (space.isArray() && space.getArrayNItems() == 4 && space.getArrayItem(0).isNameAndEquals("/Indexed")) {
        // For a palette this counts the components of its entries, not of the stored samples,
        // which are one index a pixel.
        components = components_of(space.getArrayItem(1));
        palette = space.getArrayItem(3);
        // The -1 makes a top index that is no integer fail the range check below.
        palette_top = space.getArrayItem(2).isInteger() ? space.getArrayItem(2).getIntValueAsInt() : -1;
        if (components == 0 || palette_top < 0 || palette_top > 255)
            throw Render{"its image's palette is over a colour space other than gray or RGB"};
    } else {
        components = components_of(space);
        if (components == 0) throw Render{"its image's colour space is " + space.unparse() + ", not gray or RGB"};
    }
    // A stencil mask has 1 bit a sample whatever its dictionary says.
    const int bits = mask ? 1 : integer_or(dict, "/BitsPerComponent", 0);
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)
        throw Render{"its image has " + std::to_string(bits) + " bits a sample"};

    // /Decode: as stored, or inverted (gray and masks only). A mask's
    // sample 0 paints (black), as DeviceGray's 0 is black: as stored too.
    const bool indexed = !palette.isNull();
    const std::vector<double> decode = numbers(dict.getKey("/Decode"));
    if (!decode.empty()) {
        // The identity range of an indexed image runs over its indices, so to 15 at 4 bits; for
        // other images it ends at 1.
        const double top = indexed ? (1 << bits) - 1 : 1;
        // One pair of numbers per component is expected: 2 for gray or a palette, 6 for RGB.
        bool plain = decode.size() == 2 * static_cast<size_t>(indexed ? 1 : components);
        for (size_t i = 0; plain && i < decode.size(); i += 2) plain = decode[i] == 0 && decode[i + 1] == top;
        // Only [1 0] on a single component counts as inverted; any other mapping leaves the page
        // to be rendered.
        const bool flipped = decode.size() == 2 && decode[0] == 1 && decode[1] == 0 && components == 1 && !indexed;
        if (!plain && !flipped) throw Render{"its image's /Decode is " + dict.getKey("/Decode").unparse()};
        image.inverted = flipped ? 1 : 0;
    }

    // The data: CCITT code as stored, anything else through qpdf's filters.
    std::vector<QPDFObjectHandle> filters = as_list(dict.getKey("/Filter"));
    std::vector<QPDFObjectHandle> parms = as_list(dict.getKey("/DecodeParms"));
    const bool ccitt = !filters.empty() &&
                       (filters.back().isNameAndEquals("/CCITTFaxDecode") || filters.back().isNameAndEquals("/CCF"));
    if (ccitt) {
        // The bytes are taken raw, so an outer filter would still be wrapped around the fax code.
        if (filters.size() > 1) throw Render{"its CCITT code is under another filter"};
        if (components != 1 || bits != 1 || indexed) throw Render{"its CCITT image is not of 1-bit gray"};
        QPDFObjectHandle p = parms.empty() ? QPDFObjectHandle::newNull() : parms.back();
        // 1728 is the default for /Columns in PDF, so an image that leaves it out passes only at
        // that width.
        if (integer_or(p, "/Columns", 1728) != width) throw Render{"its CCITT code's /Columns is not its width"};
        const int rows = integer_or(p, "/Rows", 0);
        // 0, also the default, means that the number of rows is not given.
        if (rows != 0 && rows != height) throw Render{"its CCITT code's /Rows is not its height"};
        image.kind = ABIC_PDF_PAGE_CCITT;
        image.ccitt_k = integer_or(p, "/K", 0);
        image.ccitt_byte_align = bool_or(p, "/EncodedByteAlign", false) ? 1 : 0;
        // Toggles instead of setting, so that /BlackIs1 together with a /Decode of [1 0] cancels
        // out: 1 - 1 = 0.
        if (bool_or(p, "/BlackIs1", false)) image.inverted = 1 - image.inverted;
        document.data = object.getRawStreamData();
        image.components = 1;
        image.bits = 1;
        image.bytes = document.data->getBuffer();
        image.size = document.data->getSize();
        say(std::string("its stored CCITT ") + (image.ccitt_k < 0 ? "Group 4" : "Group 3") + " image", image.note,
            sizeof image.note);
        return;
    }
    std::string filter_words;  // "FlateDecode", "DCTDecode", ...
    for (QPDFObjectHandle filter : filters) {
        if (!filter_words.empty()) filter_words.push_back(' ');
        // Starts at position 1 to leave out the slash: "/FlateDecode" gives "FlateDecode".
        filter_words.append(filter.isName() ? filter.getName() : std::string("/?"), 1);
    }
    try {
        // Asks for lossy filters such as DCTDecode to be undone too. When qpdf cannot decode the
        // data, the page goes to the renderer.
        document.data = object.getStreamData(qpdf_dl_all);
    } catch (const std::exception &e) {
        throw Render{"qpdf cannot decode its image (" + filter_words + ")"};
    }
    const uint64_t row_bytes = (static_cast<uint64_t>(width) * static_cast<uint64_t>(components) * bits + 7) / 8;
    // A row of palette indices has one sample a pixel: 100 pixels at 4 bits take 50 bytes, where
    // `row_bytes` over an RGB palette would give 150.
    const uint64_t row_samples_bytes = (static_cast<uint64_t>(width) * static_cast<uint64_t>(bits) + 7) / 8;
    const uint64_t need = static_cast<uint64_t>(height) * (indexed ? row_samples_bytes : row_bytes);
    // Whoever reads the rows computes offsets from the sizes alone, so all of them must be there.
    // Extra bytes at the end are accepted.
    if (document.data->getSize() < need)
        throw std::runtime_error("its image's data is short: " + std::to_string(document.data->getSize()) + " of " +
                                 std::to_string(need) + " bytes");
    image.kind = ABIC_PDF_PAGE_SAMPLES;
    image.components = components;
    image.bits = bits;
    image.bytes = document.data->getBuffer();
    image.size = document.data->getSize();
    const std::string stored = filters.empty() ? "uncompressed" : filter_words;
    const std::string kind = mask ? "stencil" : components == 1 ? "gray" : "RGB";
    say("its stored " + std::to_string(bits) + "-bit " + kind + (indexed ? " palette" : "") + " image (" + stored + ")",
        image.note, sizeof image.note);
    // For an indexed image the fields set above are provisional; the rest of the function corrects
    // them.
    if (!indexed) return;

    // A palette's indices looked up: a palette of black and white at 1 bit a
    // pixel stays 1-bit gray, any other gives 8-bit samples.
    std::string table;
    // The table may be a string or a stream; anything else leaves it empty and fails the length
    // check.
    if (palette.isString()) table = palette.getStringValue();
    else if (palette.isStream()) {
        std::shared_ptr<Buffer> lookup = palette.getStreamData(qpdf_dl_all);
        table.assign(reinterpret_cast<const char *>(lookup->getBuffer()), lookup->getSize());
    }
    const size_t entries = static_cast<size_t>(palette_top) + 1;
    // An RGB palette with a top index of 255 needs 256 x 3 = 768 bytes.
    if (table.size() < entries * components) throw std::runtime_error("its image's palette is short");
    auto pure = [&](size_t index, uint8_t value) {
        // The cast matters where char is signed: the byte 0xff would otherwise compare as -1 and
        // never equal 255.
        for (int k = 0; k < components; ++k)
            if (static_cast<uint8_t>(table[index * components + k]) != value) return false;
        return true;
    };
    // Here the index bits already serve as gray samples, so the data stays as it is and only
    // `inverted` records whether entry 0 is black or white. The component count goes back to 1, as
    // an RGB palette had set it to 3.
    if (bits == 1 && entries == 2 && ((pure(0, 0) && pure(1, 255)) || (pure(0, 255) && pure(1, 0)))) {
        image.components = 1;
        image.inverted = pure(0, 0) ? 0 : 1;
        return;
    }
    document.expanded.assign(static_cast<size_t>(width) * height * components, 0);
    const uint8_t *rows = document.data->getBuffer();
    for (int y = 0; y < height; ++y) {
        const uint8_t *row = rows + static_cast<size_t>(y) * row_samples_bytes;
        uint8_t *out = document.expanded.data() + static_cast<size_t>(y) * width * components;
        for (int x = 0; x < width; ++x) {
            const uint64_t bit = static_cast<uint64_t>(x) * bits;
            // At 4 bits, x = 3 starts at bit 12: byte 1, no shift, mask 15, so the low nibble.
            const uint32_t index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
            // An index beyond the palette takes the last entry, which keeps the copy inside the
            // table.
            const size_t entry = std::min<size_t>(index, entries - 1);
            std::memcpy(out + static_cast<size_t>(x) * components, table.data() + entry * components, components);
        }
    }
    // The record now describes the looked-up samples; the palette gave their final values, so
    // nothing is left to invert.
    image.bits = 8;
    image.inverted = 0;
    image.bytes = document.expanded.data();
    image.size = document.expanded.size();
}

// Catches exceptions here because they must not cross the C interface. On failure `*document` is
// left untouched and the unique_ptr frees what was built.
int32_t reader_open(const char *path, PdfDocument **document, char *why, uint64_t why_size) {
    try {
        auto opened = std::make_unique<PdfDocument>();
        // Otherwise qpdf would print its warnings about damaged files to standard error.
        opened->pdf.setSuppressWarnings(true);
        opened->pdf.processFile(path);
        opened->pages = QPDFPageDocumentHelper(opened->pdf).getAllPages();
        *document = opened.release();
        return 0;
    } catch (const std::exception &e) {
        say(std::string("cannot read the PDF: ") + e.what(), why, why_size);
        return 1;
    }
}

uint64_t reader_pages(const PdfDocument *document) { return document->pages.size(); }

int32_t reader_page(PdfDocument *document, uint64_t index, uint64_t max_pixels, PdfStoredImage *image, char *why,
                    uint64_t why_size) {
    *image = PdfStoredImage{};
    // Frees the page before, which is why its `bytes` must not be used after this call.
    document->data.reset();
    document->expanded.clear();
    try {
        // at throws for an index out of range, which the outer handler turns into an error.
        QPDFPageObjectHelper &page = document->pages.at(index);
        QPDFObjectHandle box = page.getCropBox(false, false);
        const std::vector<double> corners = numbers(box);
        // Without a usable box the page size stays 0 by 0.
        if (corners.size() == 4) {
            // The box may name any two opposite corners, so the differences can be negative.
            const double w = std::abs(corners[2] - corners[0]), h = std::abs(corners[3] - corners[1]);
            const bool turned = rotation_of(page) % 180 != 0;
            // A quarter turn swaps the sides: 612 x 792 points with /Rotate 90 is shown as 792 x
            // 612.
            image->page_width = turned ? h : w;
            image->page_height = turned ? w : h;
        }
        try {
            stored_image(*document, page, max_pixels, *image);
        } catch (const Render &render) {
            // stored_image may have filled part of the record before it threw, so the record is
            // cleared, and only the page size is carried over.
            const double page_width = image->page_width, page_height = image->page_height;
            *image = PdfStoredImage{};
            document->data.reset();
            document->expanded.clear();
            image->kind = ABIC_PDF_PAGE_RENDER;
            image->page_width = page_width;
            image->page_height = page_height;
            say(render.why, image->note, sizeof image->note);
        }
        // A page to be rendered is a successful answer as well; `kind` tells the two apart.
        return 0;
    } catch (const std::exception &e) {
        say(e.what(), why, why_size);
        return 1;
    }
}

// Also frees the bytes of the last page asked for.
void reader_close(PdfDocument *document) { delete document; }

}  // namespace
}  // namespace abic_tool

extern "C" ABIC_PDF_EXPORT const PdfReaderEntry *abic_pdf_reader() {
    // Static, so the pointer handed out stays valid for as long as the library is loaded.
    static constexpr PdfReaderEntry kEntry{ABIC_PDF_READER_VERSION, &abic_tool::reader_open, &abic_tool::reader_pages,
                                           &abic_tool::reader_page, &abic_tool::reader_close};
    // Runs before the entry is returned, and so ahead of any call made through it.
    abic_tool::qpdf_crypto_made();
    return &kEntry;
}
