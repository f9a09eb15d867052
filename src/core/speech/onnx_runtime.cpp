/*
 * Loads the ONNX Runtime library while the program runs and plays speech models through its C
 * interface, turning error statuses into C++ exceptions. The load happens once in runtime(); later
 * code reaches the function table through api(), which throws the stored reason if that load
 * failed. An OnnxSession reads the model's input and output names when constructed and notes which
 * inputs are int32. Its run wraps the caller's buffers as tensors, converts values where the model
 * wants int32, and copies out the floats of the first output. The library and its environment are
 * shared by the sessions and stay in place until the process ends.
 */
#include "core/speech/onnx_runtime.h"

#include <onnxruntime_c_api.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace vivuruzoriz::speech {
namespace {

const char* const LIBRARY = "libonnxruntime.so.1";

// Before a QCoreApplication exists its directory can't be asked for, so the /proc link to the
// running executable is resolved instead. An empty result makes onnx_runtime_path skip this
// candidate.
QString program_dir()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    return self.exists() ? QFileInfo(self.canonicalFilePath()).absolutePath() : QString();
}

// The outcome of the single load attempt. A null api means failure, with the reason in problem;
// version can be filled in even then, because it is read before the later steps are tried.
struct Runtime {
    const OrtApi* api = nullptr;
    OrtEnv* env = nullptr;
    QString version;
    QString problem;
};

// Loaded once per process and kept: a session's threads may outlive any owner we could give
// it, and unloading the library under them would be fatal.
const Runtime& runtime()
{
    // A static local is initialised once even when several threads arrive together; the others
    // wait for it. A failure is kept too, so a library installed afterwards is only found after a
    // restart.
    static const Runtime loaded = [] {
        Runtime r;
        const QString path = onnx_runtime_path();
        if (path.isEmpty()) {
            r.problem = QStringLiteral("ONNX Runtime (%1) isn't installed.").arg(QLatin1String(LIBRARY));
            return r;
        }
        // The runtime (1.2x and later) otherwise keeps a device id under ~/.cache and uploads
        // usage data over HTTPS; the voices run offline and tell nobody.
        qputenv("ORT_DISABLE_TELEMETRY", "1");
        // RTLD_NOW resolves the functions here, so an unresolved one shows up as a load error and
        // not in the middle of speech. RTLD_LOCAL keeps the library's symbols from being used by
        // other libraries.
        void* lib = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            r.problem = QStringLiteral("ONNX Runtime couldn't be loaded: %1").arg(QString::fromLocal8Bit(dlerror()));
            return r;
        }
        using GetBase = const OrtApiBase* (*)();
        const auto get_base = reinterpret_cast<GetBase>(dlsym(lib, "OrtGetApiBase"));
        const OrtApiBase* base = get_base ? get_base() : nullptr;
        // GetApi returns null when the library is older than the interface version this code was
        // compiled against. The base still works in that case, so the message can name the version
        // that was found.
        r.api = base ? base->GetApi(ORT_API_VERSION) : nullptr;
        if (base)
            r.version = QString::fromUtf8(base->GetVersionString());
        if (!r.api) {
            r.problem = QStringLiteral("ONNX Runtime %1 doesn't offer the programming interface %2.")
                            .arg(base ? QString::fromUtf8(base->GetVersionString()) : QStringLiteral("(unknown)"))
                            .arg(ORT_API_VERSION);
            return r;
        }
        if (OrtStatus* status = r.api->CreateEnv(ORT_LOGGING_LEVEL_ERROR, "vivuruzoriz", &r.env)) {
            r.problem = QStringLiteral("ONNX Runtime couldn't start: %1").arg(QString::fromUtf8(r.api->GetErrorMessage(status)));
            r.api->ReleaseStatus(status);
            // api() tests this pointer alone, so a failed step after GetApi has to clear it for
            // the load to count as failed.
            r.api = nullptr;
            return r;
        }
        // A failure here counts as a failed load: no model runs unless this call has succeeded.
        if (OrtStatus* status = r.api->DisableTelemetryEvents(r.env)) {
            r.problem = QStringLiteral("ONNX Runtime couldn't switch its usage reports off: %1")
                            .arg(QString::fromUtf8(r.api->GetErrorMessage(status)));
            r.api->ReleaseStatus(status);
            r.api = nullptr;
        }
        return r;
    }();
    return loaded;
}

const OrtApi& api()
{
    const Runtime& r = runtime();
    if (!r.api)
        throw std::runtime_error(r.problem.toStdString());
    return *r.api;
}

// Turns a failed call into an exception carrying the runtime's message.
void check(OrtStatus* status, const QString& what)
{
    // The C interface reports success as a null status.
    if (!status)
        return;
    // The message belongs to the status, so it is copied before the status is released.
    const std::string message = api().GetErrorMessage(status);
    api().ReleaseStatus(status);
    throw std::runtime_error(what.toStdString() + message);
}

int intra_op_threads()
{
    const unsigned logical = std::thread::hardware_concurrency();
    // The standard library returns 0 when it can't tell the number of processors.
    if (logical == 0)
        return 2;
    // Half the logical processors, within 1 to 8: 12 give 6, a single one gives 0 and is raised to
    // 1, and 32 give 16 and are cut to 8.
    return std::clamp(static_cast<int>(logical / 2), 1, 8);
}

// Holds one runtime object for a scope and releases it on exit, also when check throws. The
// release functions are entries of the OrtApi table, hence the pointer to member, looked up
// through api() on destruction. A null p, as before its create call has succeeded, is left alone.
template <typename T, void (*OrtApi::*Release)(T*)>
struct Owned {
    T* p = nullptr;
    ~Owned()
    {
        if (p)
            (api().*Release)(p);
    }
};

}  // namespace

// The first existing file wins: beside the program, then the path set at build time, then the
// system folders. It only looks at the file system, so runtime() can call it before anything is
// loaded.
QString onnx_runtime_path()
{
    QStringList candidates;
    const QString dir = program_dir();
    if (!dir.isEmpty())  // an installed copy ships the library beside the program
        candidates << dir + QLatin1Char('/') + QLatin1String(LIBRARY);
#ifdef VIVURUZORIZ_ONNXRUNTIME_LIB
    candidates << QStringLiteral(VIVURUZORIZ_ONNXRUNTIME_LIB);
#endif
    for (const QString& c : candidates)
        if (QFileInfo(c).isFile())
            return c;
    for (const char* folder : {"/usr/lib/x86_64-linux-gnu", "/usr/local/lib", "/usr/lib"}) {
        const QString c = QLatin1String(folder) + QLatin1Char('/') + QLatin1String(LIBRARY);
        if (QFileInfo(c).isFile())
            return c;
    }
    return {};
}

QString onnx_runtime_version()
{
    // Called for its exception: after a failed load the caller gets the reason, not the version of
    // a library that can't be used.
    api();
    const Runtime& r = runtime();
    return r.version;
}

// Both pointers start null and are filled one by one. If the OnnxSession constructor throws
// halfway, handle_ is already a complete member, so this destructor still releases what was
// created.
struct OnnxSession::Handle {
    OrtSession* session = nullptr;
    OrtMemoryInfo* memory = nullptr;
    ~Handle()
    {
        if (memory)
            api().ReleaseMemoryInfo(memory);
        if (session)
            api().ReleaseSession(session);
    }
};

OnnxSession::OnnxSession(const QString& model_path) : handle_(std::make_unique<Handle>()), path_(model_path)
{
    // Comes first, so a runtime that can't be loaded is reported before a model file that doesn't
    // exist.
    const OrtApi& ort = api();
    const QString failed = QStringLiteral("The voice model %1 couldn't be loaded: ").arg(QFileInfo(model_path).fileName());
    if (!QFileInfo(model_path).isFile())
        throw std::runtime_error((failed + QStringLiteral("the file doesn't exist.")).toStdString());
    Owned<OrtSessionOptions, &OrtApi::ReleaseSessionOptions> options;
    check(ort.CreateSessionOptions(&options.p), failed);
    check(ort.SetIntraOpNumThreads(options.p, intra_op_threads()), failed);
    check(ort.SetSessionGraphOptimizationLevel(options.p, ORT_ENABLE_ALL), failed);
    // The options are needed only until this returns, so they can end with the constructor while
    // the session lives on.
    check(ort.CreateSession(runtime().env, QFile::encodeName(model_path).constData(), options.p, &handle_->session),
          failed);
    // Describes ordinary CPU memory; run needs it to wrap the caller's buffers as tensors.
    check(ort.CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &handle_->memory), failed);
    // The default allocator belongs to the runtime and must not be released here.
    OrtAllocator* allocator = nullptr;
    check(ort.GetAllocatorWithDefaultOptions(&allocator), failed);
    // One loop serves inputs and outputs: the count and name functions are passed as pointers to
    // members of the OrtApi table.
    const auto names = [&](auto count_of, auto name_of) {
        QStringList out;
        std::size_t count = 0;
        check((ort.*count_of)(handle_->session, &count), failed);
        for (std::size_t i = 0; i < count; ++i) {
            char* name = nullptr;
            check((ort.*name_of)(handle_->session, i, allocator, &name), failed);
            out << QString::fromUtf8(name);
            // The name was allocated by the runtime, so it goes back to the same allocator once
            // the QString has its copy.
            check(ort.AllocatorFree(allocator, name), failed);
        }
        return out;
    };
    inputs_ = names(&OrtApi::SessionGetInputCount, &OrtApi::SessionGetInputName);
    outputs_ = names(&OrtApi::SessionGetOutputCount, &OrtApi::SessionGetOutputName);
    for (qsizetype i = 0; i < inputs_.size(); ++i) {
        Owned<OrtTypeInfo, &OrtApi::ReleaseTypeInfo> type;
        check(ort.SessionGetInputTypeInfo(handle_->session, static_cast<std::size_t>(i), &type.p), failed);
        const OrtTensorTypeAndShapeInfo* tensor = nullptr;  // owned by type
        check(ort.CastTypeInfoToTensorInfo(type.p, &tensor), failed);
        ONNXTensorElementDataType element = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
        // An input that isn't a tensor leaves this pointer null; its element type then stays
        // undefined and it isn't listed for conversion.
        if (tensor)
            check(ort.GetTensorElementType(tensor, &element), failed);
        if (element == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32)
            int32_inputs_ << inputs_[i];
    }
    // run takes the first output without testing, so an empty list has to be refused here.
    if (outputs_.isEmpty())
        throw std::runtime_error((failed + QStringLiteral("it has no output.")).toStdString());
}

OnnxSession::~OnnxSession() = default;

// Only reads the members and keeps what changes in locals, which is what lets several threads
// share one session.
std::vector<float> OnnxSession::run(const std::vector<OnnxInput>& inputs) const
{
    const OrtApi& ort = api();
    const QString failed = QStringLiteral("The voice model %1 failed: ").arg(QFileInfo(path_).fileName());
    // Releases the input tensors on every way out, including a check that throws after only some
    // of them were made.
    struct Values {
        std::vector<OrtValue*> items;
        ~Values()
        {
            for (OrtValue* v : items)
                if (v)
                    api().ReleaseValue(v);
        }
    } values;
    std::vector<QByteArray> names;
    std::vector<const char*> name_ptrs;
    // One slot per input, sized up front. A tensor points straight into its slot, so the converted
    // values must stay alive and unmoved until Run has returned.
    std::vector<std::vector<int32_t>> narrowed(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const OnnxInput& in = inputs[i];
        OrtValue* value = nullptr;
        // The runtime reads the data in place and never writes input tensors.
        void* data = in.is_float ? static_cast<void*>(const_cast<float*>(in.floats.data()))
                                 : static_cast<void*>(const_cast<int64_t*>(in.ints.data()));
        std::size_t bytes = in.is_float ? in.floats.size() * sizeof(float) : in.ints.size() * sizeof(int64_t);
        ONNXTensorElementDataType element =
            in.is_float ? ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT : ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64;
        // The model's declared type decides, not the caller's. Floats are rounded with halves
        // going away from zero, so 2.5 becomes 3.
        if (int32_inputs_.contains(in.name)) {
            if (in.is_float)
                for (float f : in.floats)
                    narrowed[i].push_back(static_cast<int32_t>(std::lround(f)));
            else
                for (int64_t v : in.ints)
                    narrowed[i].push_back(static_cast<int32_t>(v));
            data = narrowed[i].data();
            bytes = narrowed[i].size() * sizeof(int32_t);
            element = ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32;
        }
        // The size is in bytes, not elements: ten int64 values are 80 bytes, and 40 once narrowed
        // to int32. The values are not copied.
        check(ort.CreateTensorWithDataAsOrtValue(handle_->memory, data, bytes, in.shape.data(), in.shape.size(),
                                                 element, &value),
              failed);
        values.items.push_back(value);
        names.push_back(in.name.toUtf8());
    }
    for (const QByteArray& n : names)
        name_ptrs.push_back(n.constData());
    const QByteArray output_name = outputs_.first().toUtf8();
    const char* output_ptr = output_name.constData();
    // Passing a null output makes the runtime allocate the tensor itself, since its length isn't
    // known beforehand; owned_output then releases it.
    OrtValue* output = nullptr;
    check(ort.Run(handle_->session, nullptr, name_ptrs.data(), values.items.data(), values.items.size(), &output_ptr,
                  1, &output),
          failed);
    Owned<OrtValue, &OrtApi::ReleaseValue> owned_output{output};
    Owned<OrtTensorTypeAndShapeInfo, &OrtApi::ReleaseTensorTypeAndShapeInfo> info;
    check(ort.GetTensorTypeAndShape(output, &info.p), failed);
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    check(ort.GetTensorElementType(info.p, &type), failed);
    // The data is read as float below, so another element type would be misread as noise.
    if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
        throw std::runtime_error((failed + QStringLiteral("its output isn't sound samples.")).toStdString());
    std::size_t count = 0;
    // The product of all dimensions, so a shape of 1 x 1 x 22050 gives 22050 values in a row.
    check(ort.GetTensorShapeElementCount(info.p, &count), failed);
    float* data = nullptr;
    // Points into the output tensor's own memory. The returned vector copies it before
    // owned_output releases the tensor.
    check(ort.GetTensorMutableData(output, reinterpret_cast<void**>(&data)), failed);
    return std::vector<float>(data, data + count);
}

}  // namespace vivuruzoriz::speech
