/* An application of the installed libabic: a page through both APIs, and an error reported. */
#include <abic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Builds a striped page and runs it through the one-call encoder and decoder, then through the
   row-by-row encoder and byte-by-byte decoder, which must agree with the first results. The page
   is the reference for both directions, and collect and check_row are the callbacks that gather
   encoded bytes and compare decoded rows. Each step relies on the stream and length from the first
   encode, so main returns 1 at the first mismatch. ROW rounds up: 300 pixels need (300 + 7) / 8 =
   38 bytes, with 4 spare bits. */
enum { WIDTH = 300, HEIGHT = 40, ROW = (WIDTH + 7) / 8 };

static unsigned char page[HEIGHT][ROW];
static unsigned char streamed[1 << 14];
static size_t streamed_size;

static int collect(void *user, const uint8_t *bytes, size_t size) {
    (void)user;
    /* A piece that would not fit is refused whole, so streamed_size never passes the buffer's end. */
    if (streamed_size + size > sizeof streamed) return 1;
    memcpy(streamed + streamed_size, bytes, size);
    streamed_size += size;
    return 0;
}

static int check_row(void *user, uint32_t row, const uint8_t *pixels) {
    (void)user;
    return memcmp(pixels, page[row], ROW) != 0; /* a wrong row stops the decoder */
}

/* The code is 64 bits wide because abic_encode returns a length or a negative error in one value;
   callers reporting a mismatch of their own pass 0. */
static int fail(const char *what, int64_t code) {
    fprintf(stderr, "consumer: %s: %s (%s)\n", what, abic_error_name((int)code), abic_error_message((int)code));
    return 1;
}

int main(void) {
    int x, y;
    unsigned char back[HEIGHT][ROW];
    size_t bound = abic_encode_bound(WIDTH, HEIGHT, 1);
    unsigned char *stream = malloc(bound);
    int64_t length;
    int status;
    abic_encoder *encoder;
    abic_decoder *decoder;

    /* Row y is a run of 60 pixels starting at x = y, highest bit first: x = 10 sets 0x20 in byte
       1. */
    for (y = 0; y < HEIGHT; ++y)
        for (x = y; x < y + 60; ++x) page[y][x / 8] |= (unsigned char)(0x80 >> (x % 8));
    if (stream == NULL) return 1;
    length = abic_encode(stream, bound, page, ROW, WIDTH, HEIGHT, 1);
    if (length < 0) return fail("abic_encode", length);
    status = abic_decode(back, sizeof back, ROW, stream, (size_t)length, WIDTH, HEIGHT, 1);
    if (status != ABIC_OK) return fail("abic_decode", status);
    if (memcmp(back, page, sizeof page) != 0) return fail("abic_decode gave other pixels", 0);

    encoder = abic_encoder_create(WIDTH, HEIGHT, collect, NULL);
    if (encoder == NULL) return fail("abic_encoder_create", ABIC_ERROR_NO_MEMORY);
    for (y = 0; y < HEIGHT; ++y)
        if ((status = abic_encoder_put_row(encoder, page[y])) != ABIC_OK) return fail("abic_encoder_put_row", status);
    if (abic_encoder_finish(encoder) != length) return fail("abic_encoder_finish", 0);
    abic_encoder_free(encoder);
    if (streamed_size != (size_t)length || memcmp(streamed, stream, streamed_size) != 0)
        return fail("the line-by-line stream differs", 0);

    decoder = abic_decoder_create(WIDTH, HEIGHT, check_row, NULL);
    if (decoder == NULL) return fail("abic_decoder_create", ABIC_ERROR_NO_MEMORY);
    for (x = 0; x < length; ++x)
        if ((status = abic_decoder_feed(decoder, stream + x, 1)) != ABIC_OK) return fail("abic_decoder_feed", status);
    if ((status = abic_decoder_finish(decoder)) != ABIC_OK) return fail("abic_decoder_finish", status);
    /* check_row only judges rows it is given, so missing rows would show up only here. */
    if (abic_decoder_rows(decoder) != HEIGHT) return fail("abic_decoder_rows", 0);
    abic_decoder_free(decoder);

    status = abic_decode(back, sizeof back, ROW, stream, (size_t)length / 2, WIDTH, HEIGHT, 1);
    free(stream);
    if (status != ABIC_ERROR_TRUNCATED) return fail("a cut stream not reported", status);
    if (strcmp(abic_version(), ABIC_VERSION_STRING) != 0) return fail("another library's version", 0);
    printf("libabic %s: %d x %d page in %lld bytes, both ways\n", abic_version(), WIDTH, HEIGHT, (long long)length);
    return 0;
}
