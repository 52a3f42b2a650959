/* Crunches a sample through the installed shared library with every offset
 * table at the fastest and the most thorough level, decrunches each image in
 * memory and compares it with the sample; then loads the smallest image back
 * from a file. Built with nothing but what pkg-config says about vormex.
 *   round_trip_c SAMPLE IMAGE  (IMAGE is written: the smallest crunched image) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vormex/pp.h>

/* Incremented by CHECK, which reports and goes on, so one run lists all the mismatches it meets;
   main turns a nonzero count into exit status 1. */
static int failures = 0;

/* The text after the condition must begin with a string literal, since the preprocessor joins it
   to the program's prefix. The condition is evaluated exactly once, so calls with side effects may
   stand in it. */
#define CHECK(condition, ...)                              \
    do {                                                   \
        if (!(condition)) {                                \
            fprintf(stderr, "round_trip_c: " __VA_ARGS__); \
            fputc('\n', stderr);                           \
            ++failures;                                    \
        }                                                  \
    } while (0)

/* Returns a malloc block that the caller frees, or NULL if the file cannot be opened, is empty, or
   cannot be read in full. *length may be set even when NULL comes back, so callers must test the
   pointer. */
static unsigned char* readWhole(const char* path, uint32_t* length) {
    FILE* file = fopen(path, "rb");
    unsigned char* data = NULL;
    long size;
    if (file == NULL) return NULL;
    /* Seeking to the end makes ftell give the size. The test for more than 0 refuses an empty file
       as well as ftell's -1, so main can count on a sample of at least one byte. */
    if (fseek(file, 0, SEEK_END) == 0 && (size = ftell(file)) > 0 &&
        fseek(file, 0, SEEK_SET) == 0) {
        data = malloc((size_t)size);
        if (data != NULL && fread(data, 1, (size_t)size, file) != (size_t)size) {
            free(data);
            data = NULL;
        }
        *length = (uint32_t)size;
    }
    fclose(file);
    return data;
}

/* Exit status 2 means the run could not be made (usage, unreadable sample, no memory); 1 means
   that a check failed or that no image was crunched. */
int main(int argc, char** argv) {
    static const uint32_t levels[] = {PP_LEVEL_MIN, PP_LEVEL_MAX};
    uint32_t length = 0;
    unsigned char* sample;
    unsigned char* smallest = NULL;
    uint32_t smallestLength = 0;
    uint32_t efficiency;
    size_t l;

    if (argc != 3) {
        fprintf(stderr, "usage: round_trip_c SAMPLE IMAGE\n");
        return 2;
    }
    sample = readWhole(argv[1], &length);
    if (sample == NULL) {
        fprintf(stderr, "round_trip_c: cannot read %s\n", argv[1]);
        return 2;
    }

    /* Counts through the efficiencies by value up to and including PP_EFFICIENCY_AUTO, so it
       relies on the constants being consecutive. Each is paired with both entries of levels. */
    for (efficiency = PP_EFFICIENCY_FAST; efficiency <= PP_EFFICIENCY_AUTO; ++efficiency) {
        for (l = 0; l < sizeof levels / sizeof levels[0]; ++l) {
            const uint32_t bound = ppCrunchBound(length);
            unsigned char* image = malloc(bound);
            unsigned char* back = malloc(length);
            uint32_t imageLength = 0;
            uint32_t size = 0;
            int result;
            if (image == NULL || back == NULL) return 2;
            result = ppCrunchBuffer(sample, length, image, bound, &imageLength, efficiency,
                                    levels[l], NULL, NULL);
            CHECK(result == PPERR_OK, "efficiency %u level %u: ppCrunchBuffer gives %d",
                  (unsigned)efficiency, (unsigned)levels[l], result);
            /* The image and its length are looked at only after a successful crunch; a failure has
               already been counted by the CHECK above. */
            if (result == PPERR_OK) {
                CHECK(imageLength >= PP_MIN_IMAGE_LENGTH && imageLength <= bound,
                      "efficiency %u level %u: image of %u bytes, bound %u", (unsigned)efficiency,
                      (unsigned)levels[l], (unsigned)imageLength, (unsigned)bound);
                CHECK(ppGetUSize(image, imageLength, &size) == 1 && size == length,
                      "efficiency %u level %u: the image names %u bytes, not %u",
                      (unsigned)efficiency, (unsigned)levels[l], (unsigned)size, (unsigned)length);
                /* No result is taken from this call: the comparison with the sample is what judges
                   it. */
                ppDecrunchBuffer(image, back, imageLength, length);
                CHECK(memcmp(back, sample, length) == 0,
                      "efficiency %u level %u: decrunched bytes differ from the sample",
                      (unsigned)efficiency, (unsigned)levels[l]);
                /* The smallest image so far changes owner here: the old one is freed, and image is
                   set to NULL so that the free below does nothing. With lengths 900, 850 and 850
                   the second replaces the first, and the third is freed because only a strictly
                   smaller one wins. */
                if (smallest == NULL || imageLength < smallestLength) {
                    free(smallest);
                    smallest = image;
                    smallestLength = imageLength;
                    image = NULL;
                }
            }
            free(image);
            free(back);
        }
    }

    {
        unsigned char tiny[4];
        uint32_t bound = ppCrunchBound(length);
        unsigned char* image = malloc(bound);
        /* A marker that the three refused calls below must leave alone; it is compared once, after
           the last of them. */
        uint32_t imageLength = 7;
        if (image == NULL) return 2;
        CHECK(ppCrunchBuffer(sample, length, image, bound, &imageLength, PP_EFFICIENCY_AUTO + 1, 1,
                             NULL, NULL) == PPERR_ARGUMENT,
              "an efficiency past the last is not refused");
        CHECK(ppCrunchBuffer(sample, length, image, bound, &imageLength, PP_EFFICIENCY_FAST,
                             PP_LEVEL_MAX + 1, NULL, NULL) == PPERR_ARGUMENT,
              "a level past the last is not refused");
        /* Efficiency and level are valid here, so only the buffer can be the reason for refusal:
           four bytes hold no more than the magic, with no room for the four widths after it. */
        CHECK(ppCrunchBuffer(sample, length, tiny, sizeof tiny, &imageLength, PP_EFFICIENCY_FAST,
                             PP_LEVEL_MIN, NULL, NULL) == PPERR_SMALLBUF,
              "a 4-byte image buffer is not refused");
        CHECK(imageLength == 7, "a refused call stored an image length");
        /* Zero is the bound's way of saying that a source is too large. */
        CHECK(ppCrunchBound(PP_MAX_DECRUNCHED_SIZE + 1u) == 0,
              "a source past the largest size has a bound");
        free(image);
    }

    if (smallest != NULL) {
        FILE* out = fopen(argv[2], "wb");
        unsigned char* loaded = NULL;
        uint32_t loadedLength = 0;
        int result;
        /* The file is closed before the library opens it by name, so that stdio's buffered bytes
           have reached it. The result of fclose counts because a delayed write error may show only
           there. */
        CHECK(out != NULL && fwrite(smallest, 1, smallestLength, out) == smallestLength &&
                  fclose(out) == 0,
              "cannot write %s", argv[2]);
        CHECK(ppIsPPFile(argv[2]) == 1, "%s is not taken for a crunched file", argv[2]);
        result = ppLoadFile(argv[2], &loaded, &loadedLength);
        /* The order matters: memcmp runs only once the load has succeeded and the lengths agree,
           so it reads neither a NULL buffer nor past a shorter one. */
        CHECK(result == PPERR_OK && loadedLength == length && memcmp(loaded, sample, length) == 0,
              "ppLoadFile of %s gives %d and not the sample", argv[2], result);
        /* The library allocated this block, so it goes back through the library and not through
           this program's free. */
        ppFreeBuffer(loaded, 0);
        printf("round_trip_c: %u bytes, smallest image %u bytes\n", (unsigned)length,
               (unsigned)smallestLength);
    }
    free(smallest);
    free(sample);
    return failures == 0 && smallest != NULL ? 0 : 1;
}
