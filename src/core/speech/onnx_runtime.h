#pragma once
// ONNX Runtime, loaded with dlopen when a neural voice is first used, so the program's
// start-up never pays for it. Everything else talks to it through OnnxSession.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

namespace vivuruzoriz::speech {

// The runtime library that would be loaded, or empty when none is found (no loading).
QString onnx_runtime_path();

// Loads the runtime (once per process) and gives its version; throws with the reason when
// it can't be loaded.
QString onnx_runtime_version();

// One named input: int64 or float values with their shape.
struct OnnxInput {
    QString name;
    std::vector<int64_t> shape;
    std::vector<int64_t> ints;  // used when floats is empty
    std::vector<float> floats;
    bool is_float = false;
};

// One loaded model. run may be called on several threads at once.
class OnnxSession {
public:
    // Loads the runtime on first use and the model; throws std::runtime_error with a
    // sentence naming the file and the runtime's own message.
    explicit OnnxSession(const QString& model_path);
    ~OnnxSession();
    OnnxSession(const OnnxSession&) = delete;
    OnnxSession& operator=(const OnnxSession&) = delete;

    QStringList input_names() const { return inputs_; }
    // An input the model declares as 32-bit integers gets the given values converted
    // (floats rounded): some exports of a model family take int32 where others take int64
    // or float.
    // The float values of the first output.
    std::vector<float> run(const std::vector<OnnxInput>& inputs) const;

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
    QString path_;
    QStringList inputs_;
    QStringList outputs_;
    QStringList int32_inputs_;
};

}  // namespace vivuruzoriz::speech
