#pragma once
// Tiny voice models of the Kokoro and Piper families, written as ONNX files at test time.
// They take the real models' inputs and give a known sound: every sample of a sentence is
// (tokens / 1000) plus, for Kokoro, the voice's style value, and a sentence lasts
// SAMPLES_PER_TOKEN samples per token, divided by the speed.
#include <QByteArray>
#include <QMap>
#include <QString>

namespace vivuruzoriz::test {

inline constexpr int SAMPLES_PER_TOKEN = 1000;
inline constexpr int PIPER_TEST_RATE = 16000;

// <root>/piper/<id>.onnx, and its .onnx.json unless with_config is false.
void write_piper_voice(const QString& root, const QString& id, bool with_config = true);
// The other export of Kokoro: tokens named "input_ids", speed as int32, output "waveform".
struct KokoroExport {
    bool other = false;
};
// <root>/kokoro/kokoro-v1.0.onnx and voices-v1.0.bin with these voices: id -> style value.
void write_kokoro(const QString& root, const QMap<QString, float>& voices, KokoroExport form = {});
// The model files as bytes.
QByteArray piper_model();
QByteArray kokoro_model(KokoroExport form = {});

}  // namespace vivuruzoriz::test
