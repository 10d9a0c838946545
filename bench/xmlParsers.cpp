// The XML parsers that could carry the reader's structure, side by side on
// one file: expat (the reader's), libxml2's SAX2 push parser and libxml2's
// xmlTextReader. Each reads the file in 256 KB buffers, counts the elements
// and the bytes of character data (so that no callback is empty work), and
// is timed over interleaved rounds; the median of each is printed.
//
//   g++ -O2 -std=c++17 $(xml2-config --cflags) bench/xmlParsers.cpp \
//       -lexpat $(xml2-config --libs) -o /tmp/xmlParsers
//   /tmp/xmlParsers file.mzML [rounds]
//
// The file is read once into the page cache before the first round.

#include <expat.h>
#include <libxml/parser.h>
#include <libxml/xmlreader.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t bufferBytes = 1 << 18;

struct Counts {
    long long elements = 0;
    long long characters = 0;
};

void XMLCALL expatStart(void* data, const XML_Char*, const XML_Char**) {
    ++static_cast<Counts*>(data)->elements;
}
void XMLCALL expatEnd(void*, const XML_Char*) {}
void XMLCALL expatCharacters(void* data, const XML_Char*, int length) {
    static_cast<Counts*>(data)->characters += length;
}

Counts withExpat(const char* path) {
    Counts counts;
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &counts);
    XML_SetElementHandler(parser, expatStart, expatEnd);
    XML_SetCharacterDataHandler(parser, expatCharacters);
    std::FILE* file = std::fopen(path, "rb");
    for (;;) {
        void* buffer = XML_GetBuffer(parser, bufferBytes);
        const std::size_t got = std::fread(buffer, 1, bufferBytes, file);
        if (XML_ParseBuffer(parser, static_cast<int>(got), got == 0) == XML_STATUS_ERROR) {
            std::fprintf(stderr, "expat: %s\n", XML_ErrorString(XML_GetErrorCode(parser)));
            std::exit(1);
        }
        if (got == 0) break;
    }
    std::fclose(file);
    XML_ParserFree(parser);
    return counts;
}

void saxStart(void* data, const xmlChar*, const xmlChar*, const xmlChar*, int,
              const xmlChar**, int, int, const xmlChar**) {
    ++static_cast<Counts*>(data)->elements;
}
void saxEnd(void*, const xmlChar*, const xmlChar*, const xmlChar*) {}
void saxCharacters(void* data, const xmlChar*, int length) {
    static_cast<Counts*>(data)->characters += length;
}

Counts withSax2(const char* path) {
    Counts counts;
    xmlSAXHandler handler;
    std::memset(&handler, 0, sizeof handler);
    handler.initialized = XML_SAX2_MAGIC;
    handler.startElementNs = saxStart;
    handler.endElementNs = saxEnd;
    handler.characters = saxCharacters;
    std::FILE* file = std::fopen(path, "rb");
    std::vector<char> buffer(bufferBytes);
    std::size_t got = std::fread(buffer.data(), 1, 4, file);
    xmlParserCtxtPtr context =
        xmlCreatePushParserCtxt(&handler, &counts, buffer.data(), static_cast<int>(got), path);
    // Base64 text runs past libxml2's default limit of one text node.
    xmlCtxtUseOptions(context, XML_PARSE_HUGE | XML_PARSE_NONET);
    while ((got = std::fread(buffer.data(), 1, bufferBytes, file)) > 0) {
        if (xmlParseChunk(context, buffer.data(), static_cast<int>(got), 0) != 0) {
            std::fprintf(stderr, "libxml2 SAX2 failed\n");
            std::exit(1);
        }
    }
    xmlParseChunk(context, buffer.data(), 0, 1);
    std::fclose(file);
    xmlFreeParserCtxt(context);
    return counts;
}

Counts withTextReader(const char* path) {
    Counts counts;
    xmlTextReaderPtr reader = xmlReaderForFile(path, nullptr, XML_PARSE_HUGE | XML_PARSE_NONET);
    int status = 0;
    while ((status = xmlTextReaderRead(reader)) == 1) {
        const int type = xmlTextReaderNodeType(reader);
        if (type == XML_READER_TYPE_ELEMENT) {
            ++counts.elements;
        } else if (type == XML_READER_TYPE_TEXT) {
            const xmlChar* value = xmlTextReaderConstValue(reader);
            counts.characters += static_cast<long long>(std::strlen(reinterpret_cast<const char*>(value)));
        }
    }
    if (status != 0) {
        std::fprintf(stderr, "libxml2 reader failed\n");
        std::exit(1);
    }
    xmlFreeTextReader(reader);
    return counts;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s file [rounds]\n", argv[0]);
        return 2;
    }
    const char* path = argv[1];
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    using Parse = Counts (*)(const char*);
    const char* names[] = {"expat", "libxml2 SAX2 (push)", "libxml2 xmlTextReader"};
    const Parse parsers[] = {withExpat, withSax2, withTextReader};
    constexpr int parserCount = 3;
    std::vector<std::vector<double>> seconds(parserCount);
    Counts first[parserCount];
    withExpat(path);
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < parserCount; ++k) {
            const int p = (k + round) % parserCount;
            const auto start = std::chrono::steady_clock::now();
            first[p] = parsers[p](path);
            seconds[p].push_back(std::chrono::duration<double>(
                std::chrono::steady_clock::now() - start).count());
        }
    }
    for (int p = 0; p < parserCount; ++p) {
        std::printf("%-24s %7.3f s  %lld elements, %lld bytes of text\n", names[p],
                    median(seconds[p]), first[p].elements, first[p].characters);
    }
    return 0;
}
