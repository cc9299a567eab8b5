/* A plain libxml2 SAX program that writes a document's text to standard
 * output: the yardstick for the command-line host (bench/compare --cli).
 *
 *   sax_text FILE
 */
#include <stdio.h>
#include <string.h>

#include <libxml/parser.h>

static void WriteText(void *user, const xmlChar *text, int length) {
    (void)user;
    fwrite(text, 1, (size_t)length, stdout);
}

static void EndElement(void *user, const xmlChar *name) {
    (void)user;
    (void)name;
    putchar('\n');
}

static void Quiet(void *user, const char *message, ...) {
    (void)user;
    (void)message;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: sax_text FILE\n");
        return 2;
    }
    static char out[1 << 16];
    setvbuf(stdout, out, _IOFBF, sizeof out);
    xmlSAXHandler handler;
    memset(&handler, 0, sizeof handler);
    handler.characters = WriteText;
    handler.cdataBlock = WriteText;
    handler.endElement = EndElement;
    handler.warning = Quiet;
    handler.error = Quiet;
    int status = xmlSAXUserParseFile(&handler, NULL, argv[1]);
    fflush(stdout);
    return status == 0 ? 0 : 1;
}
