// Damaged, encrypted, partial and hostile archives through whole runs with the real tools.

#include "FaultScene.h"
#include "Rar5Writer.h"

#include <QFile>
#include <QFileInfo>
#include <functional>
#include <string>

namespace {

enum class Outcome
{
    Converted,
    ExtractionFails,
};

struct ArchiveCase
{
    const char* name;
    std::function<void(FaultScene&)> fill;
    // What the log must say for each archive, by file name.
    std::vector<std::pair<QString, Outcome>> outcomes;
    bool parallel = false;
};

void PrintTo(const ArchiveCase& scenario, std::ostream* out)
{
    *out << scenario.name;
}

QByteArray Fixture(const QString& name)
{
    QFile file(QStringLiteral(RAR_TEST_DATA "/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray Rar5(const std::function<void(rartest::Rar5Writer&)>& fill)
{
    return QByteArray::fromStdString(rartest::makeRar5(fill));
}

void PutVolumes(FaultScene& scene, const QString& set, int count, int digits, int missing = 0)
{
    for (int part = 1; part <= count; ++part) {
        if (part != missing) {
            const QString name = set.arg(part, digits, 10, QChar('0'));
            scene.PutFixture(name, name);
        }
    }
}

class ArchiveFaults : public FaultScene, public ::testing::WithParamInterface<ArchiveCase>
{};

TEST_P(ArchiveFaults, EndWithTheSourceKeptOrConverted)
{
    GetParam().fill(*this);
    Prepare();
    FaultScene::Options options;
    options.parallel = GetParam().parallel;
    Start(options);
    ASSERT_TRUE(WaitForRunEnd());

    const QStringList log = Log();
    for (const auto& [name, outcome] : GetParam().outcomes) {
        const QStringList lines =
            outcome == Outcome::Converted
                ? QStringList{QStringLiteral("  → 已刪除原檔：") + name,
                              QStringLiteral("  → 成功：") + QFileInfo(name).completeBaseName() +
                                  QStringLiteral(".7z")}
                : QStringList{QStringLiteral("  → 解壓縮失敗：") + name};
        for (const QString& line : lines) {
            EXPECT_TRUE(log.contains(line)) << line.toStdString() << "\n"
                                            << log.join('\n').toStdString();
        }
    }
    ExpectInvariant();
}

const std::vector<ArchiveCase> archiveCases = {
    {"Damaged",
     [](FaultScene& scene) {
         scene.PutFixture("rar_invalid1.rar", "invalid.rar");
         QByteArray bytes = Fixture("rar5_compressed.rar");
         bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x55);
         scene.Put("flipped.rar", bytes);
         scene.PutFixture("rar5_stored.rar", "good.rar");
     },
     {{"invalid.rar", Outcome::ExtractionFails},
      {"flipped.rar", Outcome::ExtractionFails},
      {"good.rar", Outcome::Converted}}},
    {"Truncated",
     [](FaultScene& scene) {
         scene.PutFixture("rar5_truncated_huff.rar", "huff.rar");
         const QByteArray stored = Fixture("rar5_stored.rar");
         scene.Put("half.rar", stored.left(stored.size() / 2));
         scene.Put("empty.rar", {});
     },
     {{"huff.rar", Outcome::ExtractionFails},
      {"half.rar", Outcome::ExtractionFails},
      {"empty.rar", Outcome::ExtractionFails}},
     true},
    {"Encrypted",
     [](FaultScene& scene) {
         scene.PutFixture("rar5_encrypted.rar", "five.rar");
         scene.PutFixture("rar4_encrypted.rar", "four.rar");
         scene.PutFixture("rar_encryption_header.rar", "headers.rar");
     },
     {{"five.rar", Outcome::ExtractionFails},
      {"four.rar", Outcome::ExtractionFails},
      {"headers.rar", Outcome::ExtractionFails}}},
    {"WholeVolumeSet",
     [](FaultScene& scene) { PutVolumes(scene, "rar5_multiarchive.part%1.rar", 8, 2); },
     {{"rar5_multiarchive.part01.rar", Outcome::Converted},
      {"rar5_multiarchive.part02.rar", Outcome::ExtractionFails},
      {"rar5_multiarchive.part08.rar", Outcome::ExtractionFails}}},
    {"WholeVolumeSetInParallel",
     [](FaultScene& scene) { PutVolumes(scene, "rar4_multivolume.part%1.rar", 6, 1); },
     {{"rar4_multivolume.part1.rar", Outcome::Converted},
      {"rar4_multivolume.part2.rar", Outcome::ExtractionFails}},
     true},
    {"LaterVolumeAlone",
     [](FaultScene& scene) {
         scene.PutFixture("rar5_multiarchive.part03.rar", "rar5_multiarchive.part03.rar");
     },
     {{"rar5_multiarchive.part03.rar", Outcome::ExtractionFails}}},
    {"VolumeMissing",
     [](FaultScene& scene) { PutVolumes(scene, "rar5_multiarchive.part%1.rar", 8, 2, 4); },
     {{"rar5_multiarchive.part01.rar", Outcome::ExtractionFails}}},
    {"EntriesThatLeaveTheTemporaryFolder",
     [](FaultScene& scene) {
         const std::string outside = scene.Outside().toStdString();
         scene.Put("dotdot.rar", Rar5([](rartest::Rar5Writer& w) {
                       w.addFile("inside.txt", "fine");
                       w.addFile("../../outside/dotdot.txt", "escaped");
                   }));
         scene.Put("absolute.rar", Rar5([&outside](rartest::Rar5Writer& w) {
                       w.addFile(outside + "/absolute.txt", "escaped");
                   }));
         scene.Put("symlink.rar", Rar5([&outside](rartest::Rar5Writer& w) {
                       w.addSymlink("way", outside);
                       w.addFile("way/through.txt", "escaped");
                   }));
         scene.Put("relative-link.rar", Rar5([](rartest::Rar5Writer& w) {
                       w.addSymlink("up", "../../outside");
                       w.addFile("up/through.txt", "escaped");
                   }));
         scene.Put("hardlink.rar", Rar5([&outside](rartest::Rar5Writer& w) {
                       w.addHardlink("hard", outside + "/keep.txt");
                   }));
         scene.Put("device.rar",
                   Rar5([](rartest::Rar5Writer& w) { w.addSpecial("fifo", 0010644); }));
     },
     {{"dotdot.rar", Outcome::ExtractionFails},
      {"absolute.rar", Outcome::ExtractionFails},
      {"symlink.rar", Outcome::ExtractionFails},
      {"relative-link.rar", Outcome::ExtractionFails},
      {"hardlink.rar", Outcome::ExtractionFails},
      {"device.rar", Outcome::ExtractionFails}},
     true},
};

INSTANTIATE_TEST_SUITE_P(Archives, ArchiveFaults, ::testing::ValuesIn(archiveCases),
                         [](const auto& test) { return std::string(test.param.name); });

} // namespace
