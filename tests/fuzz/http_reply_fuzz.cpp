// Reply bytes from a server: the head parser, the framing rules, redirect targets and the
// chunked decoder with its bounds on bytes that carry no data, all driven from the buffer. The
// first byte sets how the body is split.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "https/http_wire.h"
#include "https/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t step = data[0] % 17 + 1;
    std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    // Looking for the end of the head a few bytes at a time finds what one look at the whole finds.
    size_t whole = find_head_end(bytes, 0);
    size_t found = 0;
    for (size_t seen = 0; seen < bytes.size() && found == 0;) {
        size_t next = seen + step < bytes.size() ? seen + step : bytes.size();
        found = find_head_end(bytes.substr(0, next), seen);
        seen = next;
    }
    if (found != whole) std::abort();

    if (whole == 0) return 0;
    if (whole > bytes.size()) std::abort();
    Result<ResponseHead> parsed = parse_response_head(bytes.substr(0, whole));
    if (!parsed.ok()) return 0;
    const ResponseHead& head = parsed.value();

    static const Url base = parse_url("https://user:pw@example.com:8443/a/b?c").value();
    if (const std::string* location = find_header(head.headers, "location")) {
        std::optional<Url> target = resolve_reference(base, *location);
        if (target) (void)request_head(*target);
    }

    Result<BodyFraming> framing = body_framing(head);
    if (!framing.ok() || framing.value().kind != BodyKind::chunked) return 0;
    // The decoder's bounds on bytes that carry no data: a run of them between two chunks' data
    // is at most one data line end and one size line (then the trailers), and the size lines of
    // the whole body stay within their allowance.
    std::string_view body = bytes.substr(whole);
    ChunkedDecoder decoder;
    size_t pos = 0;
    uint64_t run = 0;        // framing bytes since the last data byte
    uint64_t lines = 0;      // framing bytes before the trailers
    uint64_t allowance = MAX_CHUNK_EXCESS + MAX_CHUNK_LINE + 2;
    while (pos < body.size() && !chunked_done(decoder)) {
        size_t window = body.size() - pos < step ? body.size() - pos : step;
        if (chunked_wants_data(decoder)) {
            uint64_t take = decoder.remaining < window ? decoder.remaining : window;
            chunked_took(decoder, take);
            pos += take;
            run = 0;
            continue;
        }
        bool in_trailers = decoder.phase >= ChunkedDecoder::Phase::trailer_start;
        Result<size_t> scanned = chunked_scan(decoder, reinterpret_cast<const uint8_t*>(body.data() + pos), window);
        if (!scanned.ok()) break;
        size_t consumed = scanned.value();
        if (consumed > window) std::abort();
        pos += consumed;
        run += consumed;
        if (!in_trailers) lines += consumed;
        if (consumed == 0 && !chunked_wants_data(decoder) && !chunked_done(decoder)) std::abort();
        if (run > 2 + MAX_CHUNK_LINE + MAX_TRAILER_SIZE) std::abort();
        if (decoder.phase < ChunkedDecoder::Phase::trailer_start && run > 2 + MAX_CHUNK_LINE) std::abort();
        if (chunked_wants_data(decoder)) {
            allowance = decoder.remaining > (uint64_t{1} << 60) ? UINT64_MAX : allowance + 18 + 2 * decoder.remaining;
        }
        if (lines > allowance) std::abort();
    }
    return 0;
}
