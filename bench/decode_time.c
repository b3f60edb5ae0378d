/* decode_time: the median time libabic takes to decode one stream, for the browser page's benchmark. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "abic.h"

/* The monotonic clock is not set back by changes to the time of day, and only differences between
   two readings are used. */
static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static int by_value(const void *a, const void *b) {
    const double x = *(const double *)a, y = *(const double *)b;
    /* Gives -1, 0 or 1. Converting the difference to int would turn 0.3 ms into 0, a false tie. */
    return (x > y) - (x < y);
}

int main(int argc, char **argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: decode_time STREAM WIDTH HEIGHT DEPTH RUNS\n");
        return 2;
    }
    const uint32_t width = (uint32_t)strtoul(argv[2], NULL, 10);
    const uint32_t height = (uint32_t)strtoul(argv[3], NULL, 10);
    const int depth = atoi(argv[4]);
    const int runs = atoi(argv[5]);
    FILE *file = fopen(argv[1], "rb");
    if (file == NULL || runs < 1) {
        fprintf(stderr, "decode_time: cannot read %s\n", argv[1]);
        return 1;
    }
    /* Static because 16 MiB may not fit on the stack. */
    static unsigned char stream[1 << 24];
    const size_t size = fread(stream, 1, sizeof stream, file);
    fclose(file);
    /* A full buffer cannot tell an exact fit from a longer file, so a stream of exactly 16777216
       bytes is refused too. */
    if (size == sizeof stream) {
        fprintf(stderr, "decode_time: %s is longer than %zu bytes\n", argv[1], sizeof stream);
        return 1;
    }

    /* Depth 4 packs two pixels to a byte, otherwise eight: width 9 takes 5 bytes or 2. */
    const size_t stride = depth == 4 ? (width + 1) / 2 : (width + 7) / 8;
    unsigned char *pixels = malloc(stride * height);
    double *times = malloc(sizeof(double) * (size_t)runs);
    if (pixels == NULL || times == NULL) return 1;
    for (int i = 0; i < runs; ++i) {
        const double start = now_ms();
        const int status = abic_decode(pixels, stride * height, stride, stream, size, width, height, depth);
        times[i] = now_ms() - start;
        if (status != 0) {
            fprintf(stderr, "decode_time: %s\n", abic_error_message(status));
            return 1;
        }
    }
    qsort(times, (size_t)runs, sizeof(double), by_value);
    /* For an even count this is the upper of the middle two: of 4 runs, the third fastest. */
    printf("%.3f\n", times[runs / 2]);
    free(times);
    free(pixels);
    return 0;
}
