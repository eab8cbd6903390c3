// Writes a package shaped like a real release of a desktop chat app, for the benchmarks:
// one large executable, about ten DLLs, an archive of script text, locale files and some
// hundreds of small files in nested folders, zipped with deflate level 6. The content comes
// from a seeded generator, so every run on every machine writes the same archive.
//
//   bench_make_package OUTPUT.zip
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
// Sizes below are written as counts of these units, so 150 * MiB is computed in 64 bits.
constexpr uint64_t MiB = 1 << 20;
constexpr uint64_t KiB = 1 << 10;

// xoshiro256**, seeded through splitmix64.
struct Rng {
    uint64_t s[4];
    // Each state word is one splitmix64 output of a seed advanced by a fixed step, so one integer
    // seed fixes the whole stream.
    explicit Rng(uint64_t seed) {
        for (auto& word : s) {
            seed += 0x9E3779B97F4A7C15ull;
            uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            word = z ^ (z >> 31);
        }
    }
    // k must be 1 to 63, since k = 0 would shift by 64; the only callers pass 7 and 45.
    static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    uint64_t next() {
        // The output is taken from s[1] before the state advances.
        uint64_t result = rotl(s[1] * 5, 7) * 9;
        uint64_t t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = rotl(s[3], 45);
        return result;
    }
    // Uniform in [0, n).
    uint64_t below(uint64_t n) { return static_cast<uint64_t>((static_cast<unsigned __int128>(next()) * n) >> 64); }
    // Both ends are included, so between(16 * KiB, 256 * KiB) can return 256 KiB.
    uint64_t between(uint64_t lo, uint64_t hi) { return lo + below(hi - lo + 1); }
    // The top 53 bits are scaled by 2^-53, so the result lies in [0, 1) and never reaches 1.
    double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    // chance(0) is never true and chance(1) always is.
    bool chance(double p) { return unit() < p; }
};

// A byte alphabet with skewed frequencies, like the opcodes and operands of machine code.
struct SkewedBytes {
    // Exactly 65536 entries, so pick can index it with the top 16 bits of a draw.
    std::vector<uint8_t> table;  // 65536 samples laid out by weight
    // Rank i gets weight 1/(i+1)^exponent and a share of slots to match; with exponent 1 the first
    // rank holds about 1/6.1 of them, some 10700 slots.
    SkewedBytes(Rng& rng, double exponent) {
        std::vector<uint8_t> order(256);
        for (int i = 0; i < 256; ++i) order[i] = static_cast<uint8_t>(i);
        // The byte values are shuffled first, so which bytes are frequent differs from one
        // alphabet to the next.
        for (int i = 255; i > 0; --i) std::swap(order[i], order[rng.below(i + 1)]);
        std::vector<double> weight(256);
        double sum = 0;
        for (int i = 0; i < 256; ++i) sum += weight[i] = 1.0 / std::pow(i + 1.0, exponent);
        table.reserve(65536);
        double acc = 0;
        for (int i = 0; i < 256; ++i) {
            acc += weight[i] / sum;
            // The last rank fills up to 65536, so rounding in acc never leaves the table short; a
            // rank whose share rounds to no new slot gets none.
            size_t until = i == 255 ? 65536 : static_cast<size_t>(acc * 65536);
            while (table.size() < until) table.push_back(order[i]);
        }
    }
    uint8_t pick(Rng& rng) const { return table[rng.next() >> 48]; }
};

// One draw per byte, its top eight bits.
void append_random(Bytes& out, Rng& rng, size_t n) {
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(rng.next() >> 56));
}

// Machine-code-like bytes: runs of skewed literals and back references into the last 32 KiB,
// mixed with string tables, already-compressed resources and zero padding, as in a PE file.
Bytes binary_like(Rng& rng, size_t size, double literal_share) {
    // A fresh alphabet for each call, so every binary file has its own frequent bytes.
    SkewedBytes code(rng, 1.0);
    Bytes out;
    out.reserve(size);
    // Sections of 16 to 256 KiB, the last cut to what remains, so the output ends at exactly size
    // bytes.
    while (out.size() < size) {
        // Rolls 0 to 7 give random bytes, 8 to 11 sparse tables, the other 88 code.
        uint64_t section = rng.below(100);
        size_t len = static_cast<size_t>(rng.between(16 * KiB, 256 * KiB));
        len = std::min(len, size - out.size());
        size_t end = out.size() + len;
        if (section < 8) {
            append_random(out, rng, len);  // compressed images and fonts
        } else if (section < 12) {
            while (out.size() < end) {  // tables: mostly zeros with sparse values
                if (rng.chance(0.1)) out.push_back(code.pick(rng));
                else out.push_back(0);
            }
        } else {
            while (out.size() < end) {
                // The first 64 bytes are always literals, so a back reference below always has at
                // least 64 bytes to reach into and below() never gets 0.
                if (out.size() < 64 || rng.chance(literal_share)) {
                    size_t run = 1 + rng.below(12);
                    for (size_t i = 0; i < run && out.size() < end; ++i) out.push_back(code.pick(rng));
                } else {
                    // 95 of 100 matches are 3 to 14 bytes long, the rest 16 to 63.
                    size_t match = rng.chance(0.95) ? 3 + rng.below(12) : 16 + rng.below(48);
                    uint64_t roll = rng.below(100);
                    // 60, 30 and 10 of 100 references reach within 1, 8 and 32 KiB, all inside
                    // deflate's 32 KiB window.
                    size_t reach = roll < 60 ? 1024 : roll < 90 ? 8192 : 32768;
                    size_t dist = 1 + rng.below(std::min(reach, out.size()));
                    size_t from = out.size() - dist;
                    // Copying byte by byte lets a match overlap what it writes: distance 2 and
                    // length 6 repeat the last two bytes three times.
                    for (size_t i = 0; i < match && out.size() < end; ++i) out.push_back(out[from + i]);
                }
            }
        }
    }
    return out;
}

struct Words {
    std::vector<std::string> list;
    // n words of 2 to 10 letters each; a letter may be several UTF-8 bytes, and the same word can
    // be drawn twice.
    Words(Rng& rng, size_t n, const std::vector<std::string>& letters) {
        for (size_t i = 0; i < n; ++i) {
            std::string w;
            size_t len = 2 + rng.below(9);
            for (size_t j = 0; j < len; ++j) w += letters[rng.below(letters.size())];
            list.push_back(w);
        }
    }
    // Zipf-like: low indexes much more often.
    const std::string& pick(Rng& rng) const {
        double u = rng.unit();
        // Cubing a uniform draw skews it low: every u below 0.5, half of all draws, lands in the
        // first eighth of the list.
        return list[static_cast<size_t>(u * u * u * static_cast<double>(list.size()))];
    }
};

std::vector<std::string> latin_letters() {
    std::vector<std::string> letters;
    for (char c = 'a'; c <= 'z'; ++c) letters.emplace_back(1, c);
    return letters;
}

// Script source: indented lines of keywords, identifiers, strings and numbers.
Bytes script_text(Rng& rng, size_t size) {
    // The 20 keywords and 13 punctuation marks match the below(20) and below(13) draws that pick
    // them.
    static const char* keywords[] = {"const", "let", "function", "return", "if", "else", "await",
                                     "async", "this", "new", "import", "export", "for", "of",
                                     "true", "false", "null", "undefined", "typeof", "=>"};
    static const char* punct[] = {" = ", "(", ")", ", ", ".", " === ", " && ", " || ", ": ", "[", "]", " + ", "; "};
    Words idents(rng, 1500, latin_letters());
    Bytes out;
    out.reserve(size + 256);
    std::vector<std::string> recent;
    int depth = 0;
    while (out.size() < size) {
        // Code repeats itself: the same calls and checks a few lines apart.
        if (recent.size() > 16 && rng.chance(0.3)) {
            const std::string& again = recent[recent.size() - 1 - rng.below(16)];
            out.insert(out.end(), again.begin(), again.end());
            continue;
        }
        // Two spaces of indent per open block.
        std::string line(static_cast<size_t>(depth) * 2, ' ');
        size_t tokens = 2 + rng.below(10);
        for (size_t t = 0; t < tokens; ++t) {
            // Of 100, 20 give a keyword, 50 an identifier, 10 a string, 5 a number and 15
            // punctuation.
            uint64_t kind = rng.below(100);
            if (kind < 20) line += keywords[rng.below(20)], line += ' ';
            else if (kind < 70) {
                line += idents.pick(rng);
                if (rng.chance(0.3)) line += idents.pick(rng).substr(0, 1) == "a" ? "Id" : "Handler";
            } else if (kind < 80) line += "\"" + idents.pick(rng) + "-" + idents.pick(rng) + "\"";
            else if (kind < 85) line += std::to_string(rng.below(rng.chance(0.8) ? 100 : 100000));
            else line += punct[rng.below(13)];
        }
        // Blocks nest at most 8 deep; a close ends the line, then puts the brace on its own line
        // at the outer indent.
        if (rng.chance(0.15) && depth < 8) line += " {", ++depth;
        else if (rng.chance(0.15) && depth > 0) line += ";\n" + std::string(static_cast<size_t>(depth - 1) * 2, ' ') + "}", --depth;
        else line += ";";
        line += '\n';
        out.insert(out.end(), line.begin(), line.end());
        recent.push_back(std::move(line));
    }
    // Cuts the overshoot of the last line so the result is exactly size bytes.
    out.resize(size);
    return out;
}

// Translated UI strings in a resource pack: an index of offsets, then the strings.
Bytes locale_pack(Rng& rng, size_t size, const std::vector<std::string>& letters) {
    Words words(rng, 3000, letters);
    // An 8-byte header opens the pack.
    Bytes out = {'P', 'A', 'K', 5, 0, 0, 0, 0};
    // One 8-byte index slot per 90 bytes of size, but the index stops near a twelfth of the size:
    // for 600 KiB it ends at about 6400 slots instead of 6826.
    size_t strings = size / 90;
    for (size_t i = 0; i < strings && out.size() < size / 12; ++i) {
        // Ids step by 3 with a jitter of 0 to 2 and offsets by 87 with a jitter of 0 to 39, so
        // both stay unique and ascending; each is written low byte first.
        uint32_t id = static_cast<uint32_t>(1000 + i * 3 + rng.below(3));
        uint32_t offset = static_cast<uint32_t>(i * 87 + rng.below(40));
        for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(id >> (8 * b)));
        for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(offset >> (8 * b)));
    }
    while (out.size() < size) {
        size_t n = 1 + rng.below(12);
        for (size_t i = 0; i < n; ++i) {
            const std::string& w = words.pick(rng);
            out.insert(out.end(), w.begin(), w.end());
            // Words in a string are joined by spaces; the last ends in '.' 3 times in 10 and in a
            // NUL otherwise.
            out.push_back(i + 1 < n ? ' ' : (rng.chance(0.3) ? '.' : 0));
        }
        if (rng.chance(0.2)) {
            static const char* placeholder = "$1 {COUNT} <ph name=\"USER\"/>";
            out.insert(out.end(), placeholder, placeholder + std::strlen(placeholder));
        }
    }
    // Trims the last string so the pack is exactly size bytes.
    out.resize(size);
    return out;
}

// Draws 40 code points from [first, first + count) and encodes each as 1, 2 or 3 UTF-8 bytes:
// 0x430 becomes 0xD0 0xB0.
std::vector<std::string> script_letters(Rng& rng, uint32_t first, uint32_t count) {
    std::vector<std::string> letters;
    for (int i = 0; i < 40; ++i) {
        uint32_t cp = first + static_cast<uint32_t>(rng.below(count));
        std::string s;
        if (cp < 0x80) s += static_cast<char>(cp);
        else if (cp < 0x800) s += static_cast<char>(0xC0 | (cp >> 6)), s += static_cast<char>(0x80 | (cp & 0x3F));
        else {
            s += static_cast<char>(0xE0 | (cp >> 12));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        }
        letters.push_back(s);
    }
    return letters;
}

// Adds whole key lines until size is reached, so the text runs past size by up to a line and the
// closing; the closing key has no trailing comma.
Bytes json_text(Rng& rng, size_t size) {
    Words words(rng, 500, latin_letters());
    std::string s = "{\n";
    while (s.size() < size) {
        s += "  \"" + words.pick(rng) + "\": ";
        uint64_t kind = rng.below(4);
        if (kind == 0) s += std::to_string(rng.below(10000));
        else if (kind == 1) s += rng.chance(0.5) ? "true" : "false";
        else s += "\"" + words.pick(rng) + "/" + words.pick(rng) + "\"";
        s += ",\n";
    }
    s += "  \"end\": null\n}\n";
    return Bytes(s.begin(), s.end());
}

// Like json_text, stops only after a whole rule, so the text may run past size.
Bytes css_text(Rng& rng, size_t size) {
    Words words(rng, 300, latin_letters());
    std::string s;
    while (s.size() < size) {
        s += "." + words.pick(rng) + "-" + words.pick(rng) + " {\n";
        for (uint64_t i = 0, n = 1 + rng.below(6); i < n; ++i) {
            s += "  " + words.pick(rng) + ": " + std::to_string(rng.below(64)) + "px;\n";
        }
        s += "}\n";
    }
    return Bytes(s.begin(), s.end());
}

// Eight header bytes then random ones, which deflate cannot shrink; size must be at least 8, and
// callers pass at least 1 KiB.
Bytes image_like(Rng& rng, size_t size) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    append_random(out, rng, size - out.size());
    return out;
}

struct Entry {
    std::string name;
    Bytes data;  // empty for a folder entry
};

// Little-endian, as ZIP fields are; only the low 16 bits of v are written.
void put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// Window bits of -15 give raw deflate with no zlib header, the form ZIP method 8 holds, at level
// 6.
Bytes deflate_raw(const Bytes& data) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound sizes the buffer so a single Z_FINISH call must finish; any other result ends
    // the program.
    Bytes out(deflateBound(&z, data.size()));
    z.next_in = const_cast<uint8_t*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) {
        std::fprintf(stderr, "deflate failed\n");
        std::exit(1);
    }
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.zip\n", argv[0]);
        return 2;
    }
    // Every draw below depends on all draws before it, so adding, removing or reordering a
    // generator call changes the content of every later file.
    Rng rng(20240611);
    // A map keeps entries sorted by path and makes a repeated path replace, not add.
    std::map<std::string, Bytes> files;  // sorted by path, as a zip tool walking the tree writes them

    // The main executable, the largest entry of the package.
    files["vexlo_connect.exe"] = binary_like(rng, 150 * MiB, 0.27);
    const std::pair<const char*, size_t> dlls[] = {
        {"d3dcompiler_47.dll", 4608 * KiB}, {"ffmpeg.dll", 2880 * KiB},     {"libEGL.dll", 1 * MiB + 300 * KiB},
        {"libGLESv2.dll", 7 * MiB},         {"vk_swiftshader.dll", 5 * MiB}, {"vulkan-1.dll", 1 * MiB + 900 * KiB},
        {"dxcompiler.dll", 9 * MiB + 700 * KiB}, {"dxil.dll", 1 * MiB + 500 * KiB},
        {"vexlo_media.dll", 3 * MiB + 200 * KiB}, {"vexlo_crypto.dll", 2 * MiB + 100 * KiB}};
    for (const auto& [name, size] : dlls) files[name] = binary_like(rng, size, 0.25);
    files["icudtl.dat"] = binary_like(rng, 10 * MiB, 0.30);
    files["v8_context_snapshot.bin"] = binary_like(rng, 5 * MiB, 0.20);
    files["resources.pak"] = binary_like(rng, 6 * MiB, 0.18);
    files["chrome_100_percent.pak"] = binary_like(rng, 700 * KiB, 0.2);
    files["chrome_200_percent.pak"] = binary_like(rng, 1100 * KiB, 0.2);
    files["LICENSES.chromium.html"] = script_text(rng, 8 * MiB);
    files["resources/app.asar"] = script_text(rng, 40 * MiB);

    static const char* locales[] = {
        "af", "am", "ar", "bg", "bn", "ca", "cs", "da", "de", "el", "en-GB", "en-US", "es", "es-419",
        "et", "fa", "fi", "fil", "fr", "gu", "he", "hi", "hr", "hu", "id", "it", "ja", "kn",
        "ko", "lt", "lv", "ml", "mr", "ms", "nb", "nl", "pl", "pt-BR", "pt-PT", "ro", "ru", "sk",
        "sl", "sr", "sv", "sw", "ta", "te", "th", "tr", "uk", "ur", "vi", "zh-CN", "zh-TW"};
    for (const char* locale : locales) {
        std::string l = locale;
        std::vector<std::string> letters;
        // Locales grouped by writing system draw their 40 letters from one code point range each;
        // all others use a to z.
        if (l == "ja" || l == "zh-CN" || l == "zh-TW" || l == "ko") letters = script_letters(rng, 0x4E00, 0x5000);
        else if (l == "ru" || l == "uk" || l == "bg" || l == "sr") letters = script_letters(rng, 0x430, 0x20);
        else if (l == "ar" || l == "fa" || l == "ur" || l == "he") letters = script_letters(rng, 0x620, 0x2A);
        else if (l == "hi" || l == "mr" || l == "bn" || l == "gu" || l == "ta" || l == "te" || l == "kn" || l == "ml")
            letters = script_letters(rng, 0x900, 0x70);
        else if (l == "th" || l == "am" || l == "el") letters = script_letters(rng, 0xE00, 0x5A);
        else letters = latin_letters();
        // Each locale pack is 300 to 700 KiB.
        files["locales/" + l + ".pak"] = locale_pack(rng, static_cast<size_t>(rng.between(300 * KiB, 700 * KiB)), letters);
    }

    // Node modules and assets of the app, in nested folders.
    Words names(rng, 400, latin_letters());
    std::vector<std::string> folders;
    // 60 module folders from the first 60 names, each with 0 to 3 nested levels, every level
    // listed as a folder to put files in.
    for (int i = 0; i < 60; ++i) {
        std::string f = "resources/app/node_modules/" + names.list[static_cast<size_t>(i)];
        folders.push_back(f);
        for (int d = 0, depth = static_cast<int>(rng.below(4)); d < depth; ++d) {
            f += "/" + names.pick(rng);
            folders.push_back(f);
        }
    }
    // Asset folders take names 200 to 211, so they don't repeat the module folders' name indexes.
    for (int i = 0; i < 12; ++i) folders.push_back("resources/app/assets/" + names.list[200 + static_cast<size_t>(i)]);
    size_t small = 0;
    // Runs until 800 distinct small files exist; a colliding path is dropped after its draws are
    // spent.
    while (small < 800) {
        const std::string& folder = folders[rng.below(folders.size())];
        // Each small file is 1 to 50 KiB before its generator rounds the size.
        size_t size = static_cast<size_t>(rng.between(1 * KiB, 50 * KiB));
        // Of 100, 45 give .js, 15 .json, 10 .css, 15 .png, 7 .node and 8 .md.
        uint64_t kind = rng.below(100);
        std::string base = folder + "/" + names.pick(rng) + "-" + std::to_string(rng.below(1000));
        std::string name;
        Bytes data;
        if (kind < 45) name = base + ".js", data = script_text(rng, size);
        else if (kind < 60) name = base + ".json", data = json_text(rng, size);
        else if (kind < 70) name = base + ".css", data = css_text(rng, size);
        else if (kind < 85) name = base + ".png", data = image_like(rng, size);
        else if (kind < 92) name = base + ".node", data = binary_like(rng, size, 0.2);
        else name = base + ".md", data = script_text(rng, size);
        if (files.count(name)) continue;
        files[name] = std::move(data);
        ++small;
    }

    // Folder entries for every folder that holds something, as zip tools write them.
    std::map<std::string, Bytes> all;
    // Each path prefix ending in '/' becomes an empty folder entry: resources/app/x.js adds
    // resources/ and resources/app/; top-level files add none.
    for (auto& [name, data] : files) {
        for (size_t cut = name.find('/'); cut != std::string::npos; cut = name.find('/', cut + 1)) {
            all[name.substr(0, cut + 1)];
        }
    }
    // Folder names end in '/' and file names don't, so none overwrites another; in sorted order a
    // folder comes just before its contents.
    for (auto& [name, data] : files) all[name] = std::move(data);

    // Local headers and data go into zip, matching central directory records into central, which
    // is appended after the last entry.
    Bytes zip;
    Bytes central;
    uint64_t unpacked = 0;
    size_t largest = 0;
    // A zero time and a constant date, so no clock reading enters the archive.
    const uint32_t dos_time = 0, dos_date = ((2024 - 1980) << 9) | (6 << 5) | 11;
    for (auto& [name, data] : all) {
        bool folder = name.back() == '/';
        Bytes packed = folder ? Bytes() : deflate_raw(data);
        uint16_t method = 8;
        // Folders, and any entry that deflate does not make smaller (such as the random image
        // files), are stored as they are with method 0.
        if (folder || packed.size() >= data.size()) packed = data, method = 0;
        // The CRC is over the unpacked bytes, as both headers need.
        uint32_t crc = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
        // Where this local header starts, kept for the central record.
        uint32_t offset = static_cast<uint32_t>(zip.size());
        put32(zip, 0x04034b50);
        // Version needed 20, no flags, then method, time and date.
        put16(zip, 20), put16(zip, 0), put16(zip, method), put16(zip, dos_time), put16(zip, dos_date);
        put32(zip, crc), put32(zip, static_cast<uint32_t>(packed.size())), put32(zip, static_cast<uint32_t>(data.size()));
        // Name length, then no extra field.
        put16(zip, static_cast<uint32_t>(name.size())), put16(zip, 0);
        zip.insert(zip.end(), name.begin(), name.end());
        zip.insert(zip.end(), packed.begin(), packed.end());

        put32(central, 0x02014b50);
        // Version made by, version needed 20, no flags, method.
        put16(central, 0x031E), put16(central, 20), put16(central, 0), put16(central, method);
        put16(central, dos_time), put16(central, dos_date);
        put32(central, crc), put32(central, static_cast<uint32_t>(packed.size())), put32(central, static_cast<uint32_t>(data.size()));
        // Name length, then no extra field and no comment.
        put16(central, static_cast<uint32_t>(name.size())), put16(central, 0), put16(central, 0);
        // Disk number 0 and no internal attributes.
        put16(central, 0), put16(central, 0);
        // Unix mode bits in the high 16 bits: 040755 for folders, with the 0x10 directory
        // attribute in the low byte, and 0100644 for files.
        put32(central, folder ? (040755u << 16) | 0x10 : 0100644u << 16);
        put32(central, offset);
        central.insert(central.end(), name.begin(), name.end());
        unpacked += data.size();
        largest = std::max(largest, data.size());
    }
    // The central directory begins right after the last entry's data.
    uint32_t central_offset = static_cast<uint32_t>(zip.size());
    zip.insert(zip.end(), central.begin(), central.end());
    // The end record: disk numbers 0, the entry count for this disk and in total, then the
    // directory's size and offset and no comment.
    put32(zip, 0x06054b50);
    put16(zip, 0), put16(zip, 0);
    put16(zip, static_cast<uint32_t>(all.size())), put16(zip, static_cast<uint32_t>(all.size()));
    put32(zip, static_cast<uint32_t>(central.size())), put32(zip, central_offset);
    put16(zip, 0);

    // Written to OUTPUT.zip.tmp and renamed, so a failed write never leaves a partial archive
    // under the output name.
    std::string tmp = std::string(argv[1]) + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (f == nullptr || std::fwrite(zip.data(), 1, zip.size(), f) != zip.size() || std::fclose(f) != 0 ||
        std::rename(tmp.c_str(), argv[1]) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    // files still holds every key after its data moved into all, so its size counts the file
    // entries; the first count adds the folders.
    std::printf("package: %zu entries (%zu files), %.1f MiB unpacked, %.1f MiB zipped, largest entry %.1f MiB\n",
                all.size(), files.size(), static_cast<double>(unpacked) / MiB, static_cast<double>(zip.size()) / MiB,
                static_cast<double>(largest) / MiB);
    return 0;
}
