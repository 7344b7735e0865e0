// xml_out.cpp -- libxml2's text writer over a counted, hashed file
#include "export/xml_out.h"

#include <libxml/xmlwriter.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace vantor {
namespace {

// Text that is not UTF-8 (a file name in another encoding) would make the
// document unreadable: such bytes become '?'.
std::string utf8(const std::string &s) {
    if (xmlCheckUTF8(BAD_CAST s.c_str())) return s;
    std::string out = s;
    for (char &c : out)
        if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    return out;
}

}  // namespace

xml_out::~xml_out() {
    // The writer goes first, because freeing it can still push buffered bytes through write_cb,
    // which uses file_ and md_.
    if (w_) xmlFreeTextWriter(w_); // also frees the output buffer, which closes nothing of ours
    if (file_) std::fclose(file_);
    if (md_) EVP_MD_CTX_free(md_);
}

int xml_out::write_cb(void *self, const char *buf, int len) {
    auto *x = static_cast<xml_out *>(self);
    if (len <= 0) return 0;
    if (std::fwrite(buf, 1, static_cast<size_t>(len), x->file_) != static_cast<size_t>(len)) {
        // The system's reason is stored here, before libxml2 returns its own failure; with ok_
        // already false, check then leaves this text alone.
        if (x->ok_) x->error_ = std::strerror(errno);
        x->ok_ = false;
        return -1;
    }
    // Hash and count advance only after fwrite took the whole block, so both describe the same
    // bytes.
    if (x->md_ && EVP_DigestUpdate(x->md_, buf, static_cast<size_t>(len)) != 1) x->ok_ = false;
    x->count_ += static_cast<uint64_t>(len);
    return len;
}

// The file stays with xml_out, so that close can test the result of fclose itself.
int xml_out::close_cb(void *) { return 0; }

// Only the first failure is recorded. The writing methods test ok_ before they call libxml2, so
// after a failure they do nothing and the caller may test once at the end.
void xml_out::check(int r, const char *what) {
    if (r < 0 && ok_) {
        ok_ = false;
        if (error_.empty()) error_ = std::string("libxml2 text writer: ") + what + " failed";
    }
}

bool xml_out::open(const std::string &path, bool sha1, bool indent) {
    // libxml2 sets up its globals once, before threads (convert's jobs) use it.
    static std::once_flag init;
    std::call_once(init, [] { xmlInitParser(); });
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) {
        ok_ = false;
        error_ = std::string("cannot be created: ") + std::strerror(errno);
        return false;
    }
    // With a 1 MiB buffer a full disk may show only when stdio empties it, which can be as late as
    // fclose.
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
    if (sha1) {
        md_ = EVP_MD_CTX_new();
        if (!md_ || EVP_DigestInit_ex(md_, EVP_sha1(), nullptr) != 1) {
            ok_ = false;
            error_ = "SHA-1 (libcrypto) cannot be set up";
            return false;
        }
    }
    xmlOutputBufferPtr out = xmlOutputBufferCreateIO(write_cb, close_cb, this, nullptr);
    if (out) w_ = xmlNewTextWriter(out);
    if (!w_) {
        // The writer owns the buffer only once it has been created; until then the buffer must be
        // closed here.
        if (out) xmlOutputBufferClose(out);
        ok_ = false;
        error_ = "libxml2 text writer cannot be set up";
        return false;
    }
    if (indent) {
        check(xmlTextWriterSetIndent(w_, 1), "indent");
        check(xmlTextWriterSetIndentString(w_, BAD_CAST "  "), "indent");
    }
    check(xmlTextWriterStartDocument(w_, "1.0", "UTF-8", nullptr), "start of the document");
    return ok_;
}

void xml_out::start(const char *name) {
    if (ok_) check(xmlTextWriterStartElement(w_, BAD_CAST name), name);
}

void xml_out::attr(const char *name, const std::string &value) {
    if (ok_) check(xmlTextWriterWriteAttribute(w_, BAD_CAST name, BAD_CAST utf8(value).c_str()), name);
}

void xml_out::end() {
    if (ok_) check(xmlTextWriterEndElement(w_), "end of an element");
}

void xml_out::text(const std::string &s) {
    if (ok_) check(xmlTextWriterWriteString(w_, BAD_CAST utf8(s).c_str()), "text");
}

void xml_out::base64(const void *data, size_t n) {
    if (ok_ && n) check(xmlTextWriterWriteBase64(w_, static_cast<const char *>(data), 0, static_cast<int>(n)), "base64");
}

// Unlike text, this neither escapes nor replaces bytes that are not UTF-8, so the caller must pass
// well-formed markup.
void xml_out::raw(const std::string &s) {
    if (ok_) check(xmlTextWriterWriteRaw(w_, BAD_CAST s.c_str()), "raw text");
}

// Two spaces per level: depth 2 gives a line break and four spaces.
void xml_out::newline(int depth) { text("\n" + std::string(static_cast<size_t>(2 * depth), ' ')); }

// The flush brings pending bytes to write_cb, which counts them. They may still sit in the stdio
// buffer, but the offset is already right.
uint64_t xml_out::position() {
    if (ok_) check(xmlTextWriterFlush(w_), "flush");
    return count_;
}

std::string xml_out::sha1_hex() {
    position();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!md_ || EVP_DigestFinal_ex(md_, digest, &n) != 1) {
        ok_ = false;
        return {};
    }
    EVP_MD_CTX_free(md_);
    // The digest can be taken once. Bytes written afterwards are counted but not hashed, and a
    // second call fails and clears ok_.
    md_ = nullptr;
    static const char hex[] = "0123456789abcdef";
    std::string s;
    for (unsigned int i = 0; i < n; ++i) {
        s += hex[digest[i] >> 4];
        s += hex[digest[i] & 15];
    }
    return s;
}

bool xml_out::close() {
    if (ok_) check(xmlTextWriterEndDocument(w_), "end of the document");
    if (ok_) check(xmlTextWriterFlush(w_), "flush");
    xmlFreeTextWriter(w_);
    w_ = nullptr;
    // fclose writes out what stdio still holds, so its failure means an incomplete file and must
    // turn the result false.
    if (std::fclose(file_) != 0 && ok_) {
        ok_ = false;
        error_ = std::strerror(errno);
    }
    file_ = nullptr;
    return ok_;
}

}  // namespace vantor
