// xml_out.h -- an XML document written through libxml2's text writer into a
// file, counting the bytes (for offsets) and, when asked, hashing them with
// libcrypto's SHA-1 as they go out
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

struct _xmlTextWriter;
struct evp_md_ctx_st;

namespace vantor {

class xml_out {
public:
    xml_out() = default;
    xml_out(const xml_out &) = delete;
    xml_out &operator=(const xml_out &) = delete;
    ~xml_out();

    // Creates path and starts the document (UTF-8); indent: the writer
    // indents elements itself (else the caller places its line breaks).
    bool open(const std::string &path, bool sha1, bool indent = false);
    void start(const char *name);
    void attr(const char *name, const std::string &value);
    void attr(const char *name, int64_t value) { attr(name, std::to_string(value)); }
    void end();
    // Text content, escaped by the writer.
    void text(const std::string &s);
    // Bytes as base64 through the writer (line breaks are whitespace in
    // xsd:base64Binary).
    void base64(const void *data, size_t n);
    // Characters written as they are (markup the writer does not track).
    void raw(const std::string &s);
    // A line break and indent before the next element, as text: it also
    // completes the start tag before it.
    void newline(int depth);
    // Bytes in the file so far (the writer's buffer flushed first).
    uint64_t position();
    // The lower-case hex SHA-1 of every byte written so far (flushed first).
    std::string sha1_hex();
    // Ends the document and closes the file; false when anything failed.
    bool close();
    bool ok() const { return ok_; }
    const std::string &error() const { return error_; }

private:
    static int write_cb(void *self, const char *buf, int len);
    static int close_cb(void *self);
    void check(int r, const char *what);

    std::FILE *file_ = nullptr;
    _xmlTextWriter *w_ = nullptr;
    evp_md_ctx_st *md_ = nullptr;
    uint64_t count_ = 0;
    bool ok_ = true;
    std::string error_;
};

}  // namespace vantor
