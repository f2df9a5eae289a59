#include "frame/text_measure.h"

#include <algorithm>
#include <iterator>

namespace {

// The ranges the font holds (get_font_ranges on Allegro 4.4's `font`): ASCII,
// Latin-1 without its no-break space, Latin Extended-A, and the euro sign.
struct Range {
    char32_t first, last;
};
constexpr Range kFontRanges[] = {{0x20, 0x7F}, {0xA1, 0x17F}, {0x20AC, 0x20AC}};

bool continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

} // namespace

bool nextCodePoint(const std::string& text, size_t& at, char32_t& c) {
    const auto lead = static_cast<unsigned char>(text[at]);
    c = lead;
    ++at;
    if (lead < 0x80)
        return true;
    int more = 0;
    char32_t value = 0;
    char32_t least = 0; // shorter forms of the same value are invalid
    if ((lead & 0xE0) == 0xC0) {
        more = 1;
        value = lead & 0x1F;
        least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        more = 2;
        value = lead & 0x0F;
        least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        more = 3;
        value = lead & 0x07;
        least = 0x10000;
    } else {
        return false;
    }
    for (int i = 0; i < more; ++i) {
        if (at + i >= text.size() || !continuation(static_cast<unsigned char>(text[at + i])))
            return false;
        value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return false;
    c = value;
    at += more;
    return true;
}

std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

std::vector<std::string> wrapLines(const std::string& text, unsigned width, bool* cutWord) {
    std::vector<std::string> lines;
    if (cutWord)
        *cutWord = false;
    if (width == 0)
        return lines;
    // Byte offsets of the characters of the text and one space after it,
    // then of its end: the rule counts characters, not bytes.
    const std::string work = text + " ";
    std::vector<size_t> at;
    for (size_t i = 0; i < work.size();) {
        at.push_back(i);
        char32_t ignored;
        nextCodePoint(work, i, ignored);
    }
    const size_t length = at.size();
    at.push_back(work.size());
    const auto is = [&](size_t i, char c) { return work[at[i]] == c; };
    const auto slice = [&](size_t from, size_t to) {
        return work.substr(at[from], at[std::min(to, length)] - at[from]);
    };
    size_t start = 0;
    while (start < length) {
        size_t brk = std::string::npos;
        for (size_t i = start + 1; i - start <= width; ++i) {
            if (i == length || is(i, '\n')) {
                brk = i;
                break;
            }
            if (is(i, ' '))
                brk = i;
        }
        std::string piece;
        if (brk == std::string::npos) {
            piece = slice(start, start + width);
            start += width;
            if (cutWord)
                *cutWord = true;
        } else {
            piece = slice(start, brk);
            start = brk + 1;
        }
        // A newline that starts a piece (the second of two, or one leading the
        // text) is no break; the font would draw it as a '^'.
        piece.erase(std::remove(piece.begin(), piece.end(), '\n'), piece.end());
        lines.push_back(piece);
    }
    return lines;
}

size_t characterCount(const std::string& text) {
    size_t count = 0;
    char32_t ignored;
    for (size_t at = 0; at < text.size(); ++count)
        nextCodePoint(text, at, ignored);
    return count;
}

bool fontDraws(char32_t c) {
    return std::any_of(std::begin(kFontRanges), std::end(kFontRanges),
                       [c](const Range& r) { return c >= r.first && c <= r.last; });
}
