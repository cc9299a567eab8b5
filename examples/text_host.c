/* The text of an XML document on standard output, through the host library:
 * any encoding, repair mode, XMP properties as "NAME = VALUE" lines, the
 * readable layout (--lines: one line per end tag and line end).
 *
 *     cc text_host.c $(pkg-config --cflags --libs xmlsift-text) -o text_host
 */
#include <stdio.h>
#include <string.h>
#include <xmlsift_text.h>

static int Text(void *user, const char *utf8, size_t length) {
    (void)user;
    return fwrite(utf8, 1, length, stdout) != length; /* a failed write stops the document */
}

static int Property(void *user, const char *name, const char *value) {
    (void)user;
    return printf("%s = %s\n", name, value) < 0;
}

int main(int argc, char **argv) {
    int lines = argc == 3 && strcmp(argv[1], "--lines") == 0;
    if (argc != 2 + lines) return fprintf(stderr, "usage: %s [--lines] FILE\n", argv[0]), 2;
    const char *path = argv[1 + lines];
    XsTextOptions options;
    XsTextOptionsInit(&options);
    if (lines) options.layout = XS_TEXT_LAYOUT_LINES;
    options.xmp = XS_TEXT_XMP_PROPERTIES;
    XsTextCallbacks callbacks = {0};
    callbacks.text = Text;
    callbacks.property = Property;
    XsTextResult result;
    if (XsTextExtractPath(path, &options, &callbacks, &result) != XS_TEXT_OK) {
        fprintf(stderr, "%s: %s\n", path, result.message);
        return 1;
    }
    return 0;
}
