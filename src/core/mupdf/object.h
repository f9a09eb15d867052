#pragma once
// A PDF object with shared ownership (MuPDF reference counting).
#include <QByteArray>
#include <QString>

#include <utility>

struct pdf_obj;
struct pdf_document;

namespace vivuruzoriz::mupdf {

class Document;

class Obj {
public:
    Obj() = default;
    // Takes over one reference (from a MuPDF "new"/"keep" call).
    static Obj adopt(pdf_obj* o) { Obj r; r.obj_ = o; return r; }
    // Adds a reference to a borrowed object.
    static Obj borrow(pdf_obj* o);
    Obj(const Obj& other);
    Obj(Obj&& other) noexcept : obj_(other.obj_) { other.obj_ = nullptr; }
    Obj& operator=(Obj other) noexcept { std::swap(obj_, other.obj_); return *this; }
    ~Obj();

    pdf_obj* raw() const { return obj_; }
    explicit operator bool() const { return !is_null(); }

    bool is_null() const;
    bool is_bool() const;
    bool is_int() const;
    bool is_real() const;
    bool is_number() const;
    bool is_name() const;
    bool is_name(const char* name) const;
    bool is_string() const;
    bool is_array() const;
    bool is_dict() const;
    bool is_indirect() const;
    bool is_stream() const;

    bool to_bool() const;
    long long to_int() const;
    double to_real() const;
    QByteArray name() const;          // without the slash
    QByteArray string_bytes() const;  // raw string bytes
    QString text() const;             // PDF text string decoded (PDFDocEncoding/UTF-16)

    // Equal values, references at the top resolved first (inner references compare by number).
    bool same_value(const Obj& other) const;
    // Equal values as they stand: references compare by number at every level.
    bool same_unresolved(const Obj& other) const;

    int num() const;  // object number of an indirect reference, else 0
    int gen() const;
    Obj resolve() const;

    // Dictionaries
    Obj get(const char* key) const;
    Obj get_path(const char* path) const;  // "Root/AcroForm/DR", resolving on the way
    Obj get_inheritable(const char* key) const;
    int dict_len() const;
    QByteArray key_at(int i) const;
    Obj value_at(int i) const;
    void put(const char* key, const Obj& value);
    void put_name(const char* key, const char* name);
    void put_int(const char* key, long long v);
    void put_real(const char* key, double v);
    void put_bool(const char* key, bool v);
    void put_string(const char* key, const QByteArray& bytes);
    void put_text(const char* key, const QString& text);
    void del(const char* key);

    // Arrays
    int len() const;
    Obj at(int i) const;
    void push(const Obj& value);
    void insert(const Obj& value, int at);
    void remove(int at);

    // Streams
    QByteArray read_stream() const;      // decoded
    QByteArray read_raw_stream() const;  // as stored

private:
    pdf_obj* obj_ = nullptr;
};

}  // namespace vivuruzoriz::mupdf
