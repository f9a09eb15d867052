/*
 * Writes small ONNX models and the files that go with them byte by byte, without an ONNX or
 * protobuf library. Pb encodes single protobuf fields, and tensor, value_info, Node and model nest
 * such messages into a complete model file. piper_model and kokoro_model describe their arithmetic
 * as a list of nodes linked by tensor names, so a name has to match exactly between the node that
 * makes a tensor and the one that reads it. The two write functions put the models on disk with a
 * JSON config or an archive of voice arrays. Failures to open or write a plain file are thrown as
 * runtime_error.
 */
#include "voice_models.h"

#include <archive.h>
#include <archive_entry.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace vivuruzoriz::test {
namespace {

// A few protobuf writers: enough for ONNX's model, graph, node, tensor and type messages.
struct Pb {
    QByteArray bytes;
    // Seven bits go into a byte, lowest first, and the top bit says that more follow. 300 becomes
    // 0xAC 0x02: its low seven bits are 44, with the top bit 172, and 300 >> 7 is 2.
    void varint(quint64 v)
    {
        while (v >= 0x80) {
            bytes.append(static_cast<char>((v & 0x7f) | 0x80));
            v >>= 7;
        }
        bytes.append(static_cast<char>(v));
    }
    // The key is the field number shifted by three, with wire type 0 in the low bits: field 1
    // gives 8. A negative v is cast to unsigned and takes ten bytes.
    Pb& integer(int field, qint64 v)
    {
        varint(static_cast<quint64>(field) << 3);
        varint(static_cast<quint64>(v));
        return *this;
    }
    Pb& real(int field, float v)
    {
        varint((static_cast<quint64>(field) << 3) | 5);
        char raw[4];
        std::memcpy(raw, &v, 4);
        bytes.append(raw, 4);
        return *this;
    }
    // Wire type 2 is a length and then that many bytes. Strings, raw tensor data and nested
    // messages share this form, so text and message both end up here.
    Pb& data(int field, const QByteArray& v)
    {
        varint((static_cast<quint64>(field) << 3) | 2);
        varint(static_cast<quint64>(v.size()));
        bytes.append(v);
        return *this;
    }
    Pb& text(int field, const char* v) { return data(field, QByteArray(v)); }
    Pb& message(int field, const Pb& v) { return data(field, v.bytes); }
};

// These are ONNX's own numbers for the element types, so they can't be renumbered.
constexpr int FLOAT = 1;
constexpr int INT32 = 6;
constexpr int INT64 = 7;

// The field numbers are those of ONNX's TensorProto: 1 a dimension, 2 the element type, 8 the
// name, 9 the raw data. With no dims the tensor is a scalar and raw must hold exactly one value.
Pb tensor(const char* name, int type, const std::vector<qint64>& dims, const QByteArray& raw)
{
    Pb t;
    for (qint64 d : dims)
        t.integer(1, d);
    t.integer(2, type).text(8, name).data(9, raw);
    return t;
}

// Copies the values in the machine's byte order. Both ONNX raw data and the '<f4' arrays below are
// little-endian, so this relies on a little-endian host.
template <typename T>
QByteArray raw_of(const std::vector<T>& values)
{
    return QByteArray(reinterpret_cast<const char*>(values.data()), static_cast<qsizetype>(values.size() * sizeof(T)));
}

Pb floats(const char* name, const std::vector<float>& v, std::vector<qint64> dims = {})
{
    return tensor(name, FLOAT, dims, raw_of(v));
}
Pb ints(const char* name, const std::vector<qint64>& v, std::vector<qint64> dims = {})
{
    return tensor(name, INT64, dims, raw_of(v));
}

// A dimension is a number, or a name when it is 0 here.
Pb value_info(const char* name, int type, const std::vector<qint64>& dims, bool with_shape = true)
{
    Pb shape;
    for (qint64 d : dims) {
        Pb dim;
        if (d > 0)
            dim.integer(1, d);
        else
            dim.text(2, "n");
        shape.message(1, dim);
    }
    Pb tensor_type;
    tensor_type.integer(1, type);
    // Leaving the shape out means an unknown rank; an empty shape would declare a scalar instead.
    if (with_shape)
        tensor_type.message(2, shape);
    Pb type_proto;
    type_proto.message(1, tensor_type);
    Pb info;
    info.text(1, name).message(2, type_proto);
    return info;
}

// A NodeProto under construction: field 1 is an input, 2 an output, 4 the operator and 5 an
// attribute. Inputs are positional, so their order in the list counts.
struct Node {
    Pb pb;
    Node(const char* op, std::initializer_list<const char*> in, const char* out)
    {
        for (const char* i : in)
            pb.text(1, i);
        pb.text(2, out).text(4, op);
    }
    Node& attr_int(const char* name, qint64 v)
    {
        Pb a;
        // Field 20 holds the attribute's type and must agree with the field that carries the
        // value: 2 for the integer in field 3, 4 for the tensor in field 5.
        a.text(1, name).integer(3, v).integer(20, 2);
        pb.message(5, a);
        return *this;
    }
    Node& attr_tensor(const char* name, const Pb& t)
    {
        Pb a;
        a.text(1, name).message(5, t).integer(20, 4);
        pb.message(5, a);
        return *this;
    }
};

// ONNX wants nodes sorted so that a tensor is made before it is read; they are written in the
// order given.
QByteArray model(const char* graph_name, const std::vector<Node>& nodes, const std::vector<Pb>& initializers,
                 const std::vector<Pb>& inputs, const Pb& output)
{
    Pb graph;
    for (const Node& n : nodes)
        graph.message(1, n.pb);
    graph.text(2, graph_name);
    for (const Pb& i : initializers)
        graph.message(5, i);
    for (const Pb& i : inputs)
        graph.message(11, i);
    graph.message(12, output);
    Pb opset;
    // Only the version is written. With no domain it means ONNX's default operators, here as opset
    // 13 defines them, so a new node must follow the rules of that version.
    opset.integer(2, 13);
    Pb m;
    m.integer(1, 8).text(2, "vivuruzoriz-tests").message(7, graph).message(8, opset);
    return m.bytes;
}

// n: the number of tokens as a float, from the shape of the token input.
std::vector<Node> token_count(const char* tokens)
{
    // For a token input of shape {1, 7}, Shape gives {1, 7}, Cast makes floats of it and Gather
    // picks index 1, the scalar 7.0. The index tensor "one" has to come from common_initializers.
    std::vector<Node> nodes;
    nodes.emplace_back("Shape", std::initializer_list<const char*>{tokens}, "shape");
    nodes.emplace_back("Cast", std::initializer_list<const char*>{"shape"}, "shape_f");
    nodes.back().attr_int("to", FLOAT);
    nodes.emplace_back("Gather", std::initializer_list<const char*>{"shape_f", "one"}, "n");
    nodes.back().attr_int("axis", 0);
    return nodes;
}

std::vector<Pb> common_initializers()
{
    return {ints("one", {1}), floats("per_token", {static_cast<float>(SAMPLES_PER_TOKEN)}),
            floats("half", {0.5f}), floats("thousand", {1000.0f})};
}

void write_file(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        throw std::runtime_error("can't write " + path.toStdString());
}

}  // namespace

// With 7 tokens and a length scale of 2 the model gives 7 * 2 * 1000 = 14000 samples in shape {1,
// 1, 1, 14000}, each 7 / 1000 = 0.007.
QByteArray piper_model()
{
    std::vector<Node> nodes = token_count("input");
    const auto add = [&](const char* op, std::initializer_list<const char*> in, const char* out) -> Node& {
        nodes.emplace_back(op, in, out);
        return nodes.back();
    };
    add("Gather", {"scales", "one"}, "length_scale").attr_int("axis", 0);
    add("Mul", {"n", "length_scale"}, "a");
    add("Mul", {"a", "per_token"}, "b");
    // The cast to an integer cuts off the fraction, so adding a half first rounds to the nearest
    // sample.
    add("Add", {"b", "half"}, "c");
    add("Cast", {"c"}, "t").attr_int("to", INT64);
    // Concat joins lists, not scalars, so the sample count is first made a list of one.
    add("Reshape", {"t", "shape1"}, "t1");
    add("Concat", {"lead", "t1"}, "out_shape").attr_int("axis", 0);
    add("ConstantOfShape", {"out_shape"}, "ones").attr_tensor("value", floats("value", {1.0f}, {1}));
    add("Div", {"n", "thousand"}, "level");
    add("Mul", {"ones", "level"}, "output");
    std::vector<Pb> init = common_initializers();
    init.push_back(ints("shape1", {1}, {1}));
    init.push_back(ints("lead", {1, 1, 1}, {3}));
    // No node reads input_lengths, but it is declared so that a caller can feed it by name.
    return model("piper", nodes, init,
                 {value_info("input", INT64, {1, 0}), value_info("input_lengths", INT64, {1}),
                  value_info("scales", FLOAT, {3})},
                 value_info("output", FLOAT, {}, false));
}

// With 7 tokens, speed 2 and a style of 0.25 this gives 3500 samples of 0.007 + 0.25 = 0.257.
// speed has shape {1}, so the count is already a list and needs no Reshape before ConstantOfShape.
QByteArray kokoro_model(KokoroExport form)
{
    const char* tokens = form.other ? "input_ids" : "tokens";
    std::vector<Node> nodes = token_count(tokens);
    const auto add = [&](const char* op, std::initializer_list<const char*> in, const char* out) -> Node& {
        nodes.emplace_back(op, in, out);
        return nodes.back();
    };
    // Div takes two operands of one type, so the int32 speed must become a float first.
    if (form.other)
        add("Cast", {"speed"}, "speed_f").attr_int("to", FLOAT);
    add("Div", {"n", form.other ? "speed_f" : "speed"}, "a");
    add("Mul", {"a", "per_token"}, "b");
    add("Add", {"b", "half"}, "c");
    add("Cast", {"c"}, "t").attr_int("to", INT64);
    add("ConstantOfShape", {"t"}, "ones").attr_tensor("value", floats("value", {1.0f}, {1}));
    add("Div", {"n", "thousand"}, "token_level");
    // With no axes given, the mean runs over the whole style input. write_kokoro fills a voice
    // with a single value, so the mean is that value, apart from rounding.
    add("ReduceMean", {"style"}, "style_level").attr_int("keepdims", 0);
    add("Add", {"token_level", "style_level"}, "level");
    const char* output = form.other ? "waveform" : "audio";
    add("Mul", {"ones", "level"}, output);
    return model("kokoro", nodes, common_initializers(),
                 {value_info(tokens, INT64, {1, 0}), value_info("style", FLOAT, {1, 256}),
                  value_info("speed", form.other ? INT32 : FLOAT, {1})},
                 value_info(output, FLOAT, {}, false));
}

void write_piper_voice(const QString& root, const QString& id, bool with_config)
{
    const QString model_path = root + QStringLiteral("/piper/") + id + QStringLiteral(".onnx");
    write_file(model_path, piper_model());
    if (!with_config)
        return;
    // Every symbol espeak-ng's English IPA uses gets an id; only the count matters here.
    QJsonObject ids{{QStringLiteral("_"), QJsonArray{0}}, {QStringLiteral("^"), QJsonArray{1}},
                    {QStringLiteral("$"), QJsonArray{2}}};
    const QString symbols = QStringLiteral(" .,!?abcdefghijklmnopqrstuvwxyz"
                                           "\u00e6\u00e7\u00f0\u00f8\u014b\u0250\u0251\u0252\u0254\u0259\u025a"
                                           "\u025b\u025c\u0261\u026a\u026b\u0279\u027e\u0283\u028a\u028c\u0292"
                                           "\u0294\u02c8\u02cc\u02d0\u03b8\u1d7b");
    // Ids 0 to 2 belong to the three markers above, so the space gets 3 and the full stop 4. The
    // symbols all fit in one QChar, which this loop depends on.
    int next = 3;
    for (const QChar c : symbols)
        ids.insert(QString(c), QJsonArray{next++});
    const QJsonObject config{
        {QStringLiteral("audio"), QJsonObject{{QStringLiteral("sample_rate"), PIPER_TEST_RATE}}},
        {QStringLiteral("espeak"), QJsonObject{{QStringLiteral("voice"), QStringLiteral("en-us")}}},
        {QStringLiteral("inference"),
         QJsonObject{{QStringLiteral("noise_scale"), 0.667}, {QStringLiteral("length_scale"), 1},
                     {QStringLiteral("noise_w"), 0.8}}},
        {QStringLiteral("num_speakers"), 1},
        {QStringLiteral("phoneme_type"), QStringLiteral("espeak")},
        {QStringLiteral("phoneme_id_map"), ids},
    };
    write_file(model_path + QStringLiteral(".json"), QJsonDocument(config).toJson());
}

void write_kokoro(const QString& root, const QMap<QString, float>& voices, KokoroExport form)
{
    // This comes first because write_file also makes the kokoro folder, which the archive below
    // needs.
    write_file(root + QStringLiteral("/kokoro/kokoro-v1.0.onnx"), kokoro_model(form));
    // The voices file: a NumPy .npz archive with one (510, 1, 256) float32 array per voice.
    const QString path = root + QStringLiteral("/kokoro/voices-v1.0.bin");
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_zip_set_compression_store(a);
    if (archive_write_open_filename(a, QFile::encodeName(path).constData()) != ARCHIVE_OK)
        throw std::runtime_error("can't write the voices file");
    for (auto it = voices.constBegin(); it != voices.constEnd(); ++it) {
        QByteArray header = "{'descr': '<f4', 'fortran_order': False, 'shape': (510, 1, 256), }";
        // The .npy format pads its header so that the data starts at a multiple of 64. Here 10
        // bytes of preamble, 66 of text and the line feed make 77, so 51 spaces bring it to 128.
        while ((10 + header.size() + 1) % 64 != 0)
            header.append(' ');
        header.append('\n');
        // The length is given because the literal ends in a zero byte, which would otherwise be
        // lost. After the magic and the version comes the header length, low byte first: 118 is
        // 0x76 0x00.
        QByteArray npy("\x93NUMPY\x01\x00", 8);
        npy.append(static_cast<char>(header.size() & 0xff)).append(static_cast<char>(header.size() >> 8));
        npy.append(header);
        const std::vector<float> values(510 * 256, it.value());
        npy.append(raw_of(values));
        archive_entry* e = archive_entry_new();
        const QByteArray name = (it.key() + QStringLiteral(".npy")).toUtf8();
        archive_entry_set_pathname(e, name.constData());
        archive_entry_set_size(e, npy.size());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_write_header(a, e);
        archive_write_data(a, npy.constData(), static_cast<size_t>(npy.size()));
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
}

}  // namespace vivuruzoriz::test
