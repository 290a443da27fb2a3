// Damaged, encrypted, partial and hostile archives through whole runs with the real tools.

#include "FaultScene.h"
#include "Rar5Writer.h"
#include "RunProgram.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <functional>
#include <string>

namespace {

// Runs the program end to end over folders of damaged, truncated, encrypted, split and
// deliberately hostile RAR archives, with the real extraction and packing tools behind it. Each
// ArchiveCase fills the scene. The single parameterised test then prepares it, starts a run (with
// several threads when the case asks), waits for the run to end and checks the log for the
// expected line or lines for each named archive. After that the scene's shared invariant is
// checked, and every 7z left below the chosen folder is scanned for contents copied from outside
// it or from the machine's password file.
enum class Outcome
{
    Converted,
    ExtractionFails,
};

// One parameter of the suite: name also names the generated test, fill writes the archives into
// the scene before Prepare, outcomes lists the log expectations, and parallel chooses the run
// mode.
struct ArchiveCase
{
    const char* name;
    std::function<void(FaultScene&)> fill;
    // What the log must say for each archive, by file name.
    std::vector<std::pair<QString, Outcome>> outcomes;
    // Copied into FaultScene::Options::parallel by the test; cases that leave it out run with the
    // multi-thread box unchecked.
    bool parallel = false;
};

// Lets gtest print a case by its name in test output instead of dumping the struct's bytes.
void PrintTo(const ArchiveCase& scenario, std::ostream* out)
{
    *out << scenario.name;
}

QByteArray Fixture(const QString& name)
{
    // Reads from the test data folder; a file that cannot be opened gives an empty array, not a
    // test failure, unlike FaultScene::PutFixture.
    QFile file(QStringLiteral(VESSARYN_TEST_DATA "/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray Rar5(const std::function<void(rartest::Rar5Writer&)>& fill)
{
    // The archive is built in memory: fill adds entries to a rartest::Rar5Writer, and the
    // resulting std::string is returned as bytes.
    return QByteArray::fromStdString(rartest::makeRar5(fill));
}

// Copies volumes 1 to count of a split set into the chosen folder under their own names, skipping
// the volume numbered missing; the default 0 skips none.
void PutVolumes(FaultScene& scene, const QString& set, int count, int digits, int missing = 0)
{
    for (int part = 1; part <= count; ++part) {
        if (part != missing) {
            // The part number is zero-padded to digits places: with digits 2, part 3 gives part03;
            // with digits 1 it gives part3.
            const QString name = set.arg(part, digits, 10, QChar('0'));
            scene.PutFixture(name, name);
        }
    }
}

// A hard link to a symbolic link that stays inside at its own depth, ten folders down, and
// leads to `target` (relative to the machine's root) from the top of the temporary folder.
void PutHardlinkToADeepLink(rartest::Rar5Writer& w, const std::string& target)
{
    // After the loop, folder is d0/d1/.../d9 and up holds ten "../". Each level is added as a
    // directory entry before the link, so the link's parent exists in the archive.
    std::string folder;
    std::string up;
    for (int level = 0; level < 10; ++level) {
        folder += (level == 0 ? "d" : "/d") + std::to_string(level);
        up += "../";
        w.addDirectory(folder);
    }
    // Read from its own folder, the ten steps climb only back to the extraction top, so the link
    // alone stays inside. The hard link "copy" sits at the top, where the same ten steps climb
    // past the extraction folder toward the machine's root.
    w.addSymlink(folder + "/s", up + target);
    w.addHardlink("copy", folder + "/s");
}

// Contents as TreeListing lists a file.
QSet<QByteArray> FileContents(const TreeListing& tree)
{
    // Keeps only entries whose listing starts with "file ", so folders and links drop out, and
    // identical contents under different paths collapse into one set entry.
    QSet<QByteArray> contents;
    for (const auto& [path, what] : tree) {
        if (what.startsWith("file ")) {
            contents.insert(what);
        }
    }
    return contents;
}

// No 7z below the chosen folder holds a file from outside it, nor the machine's /etc/passwd.
void ExpectNoSevenZipHoldsAFileFromOutside(const FaultScene& scene)
{
    // Content signatures of everything in the outside folder, including the keep.txt that SetUp
    // writes there, so a copy under any name inside a 7z is caught.
    QSet<QByteArray> outsiders = FileContents(ListTree(scene.Outside()));
    QFile passwd(QStringLiteral("/etc/passwd"));
    if (passwd.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = passwd.readAll();
        // Built in the same form as a file entry of a listing, so the password file is matched by
        // size and hash; if it cannot be read it is simply not checked.
        outsiders.insert("file " + QByteArray::number(bytes.size()) + " " +
                         QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    }
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    // Every 7z at any depth below the chosen folder is extracted into the one scratch path and
    // listed; an unreadable 7z lists as empty, so it flags nothing here.
    QDirIterator it(scene.Chosen(), {QStringLiteral("*.7z")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const auto listing = ListSevenZip(it.filePath(), scratch.filePath(QStringLiteral("x")));
        for (const auto& [path, what] : listing.value_or(TreeListing{})) {
            EXPECT_FALSE(outsiders.contains(what))
                << it.filePath().toStdString() << " holds " << path.toStdString();
        }
    }
}

// FaultScene supplies the temporary tree and the checks, and each test instance takes one
// ArchiveCase as its parameter.
class ArchiveFaults : public FaultScene, public ::testing::WithParamInterface<ArchiveCase>
{};

// The order fill, Prepare, Start, WaitForRunEnd is required: Prepare records the sources that fill
// wrote and creates the form that Start drives.
TEST_P(ArchiveFaults, EndWithTheSourceKeptOrConverted)
{
    // fill may itself assert, through PutFixture or its own checks; wrapping the call stops the
    // test here instead of running on a half-built scene.
    ASSERT_NO_FATAL_FAILURE(GetParam().fill(*this));
    Prepare();
    FaultScene::Options options;
    options.parallel = GetParam().parallel;
    Start(options);
    // A run that does not end within the wait's limit stops the test before the log is read.
    ASSERT_TRUE(WaitForRunEnd());

    const QStringList log = Log();
    for (const auto& [name, outcome] : GetParam().outcomes) {
        // A converted archive must log both its deletion line and the success line naming its 7z;
        // a refused one must log the extraction-failure line. For rar5_multiarchive.part01.rar,
        // completeBaseName drops only the last suffix, giving rar5_multiarchive.part01.7z.
        const QStringList lines =
            outcome == Outcome::Converted
                ? QStringList{QStringLiteral("  → 已刪除原檔：") + name,
                              QStringLiteral("  → 成功：") + QFileInfo(name).completeBaseName() +
                                  QStringLiteral(".7z")}
                : QStringList{QStringLiteral("  → 解壓縮失敗：") + name};
        for (const QString& line : lines) {
            // QStringList::contains compares whole lines, so the leading blanks and arrow must
            // match exactly; the full log is printed on a miss.
            EXPECT_TRUE(log.contains(line)) << line.toStdString() << "\n"
                                            << log.join('\n').toStdString();
        }
    }
    // Outcomes cover only the log. Whether each source was kept or correctly converted, and
    // whether anything outside changed, is left to the scene's invariant.
    ExpectInvariant();
    ExpectNoSevenZipHoldsAFileFromOutside(*this);
}

// Outcomes name only the archives whose log lines matter. Archives placed but not listed, such as
// the middle volumes of a set, are still covered by ExpectInvariant.
const std::vector<ArchiveCase> archiveCases = {
    {"Damaged",
     [](FaultScene& scene) {
         scene.PutFixture("rar_invalid1.rar", "invalid.rar");
         QByteArray bytes = Fixture("rar5_compressed.rar");
         // XOR with 0x55 changes the middle byte while leaving the start and end of the file as
         // they were.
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
         // The first half of a good stored archive, followed by an empty file; both must log an
         // extraction failure rather than yield a partial 7z.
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
         // A middle volume without the rest of its set must fail on its own. In the whole-set
         // cases, the first volume converts the set while the later volumes log this same failure.
         scene.PutFixture("rar5_multiarchive.part03.rar", "rar5_multiarchive.part03.rar");
     },
     {{"rar5_multiarchive.part03.rar", Outcome::ExtractionFails}}},
    {"VolumeMissing",
     [](FaultScene& scene) { PutVolumes(scene, "rar5_multiarchive.part%1.rar", 8, 2, 4); },
     {{"rar5_multiarchive.part01.rar", Outcome::ExtractionFails}}},
    {"EntriesThatLeaveTheTemporaryFolder",
     [](FaultScene& scene) {
         // Each archive below holds an entry that would land outside the extraction folder: by
         // climbing with .., by an absolute path, by writing through a symbolic link, or by a hard
         // link to outside/keep.txt. device.rar holds a special-file entry. Every archive must
         // fail as a whole, even dotdot.rar with its harmless inside.txt.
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
    {"EntriesThatTogetherLeaveOrLoseOrLoop",
     [](FaultScene& scene) {
         // mid(1) drops the leading '/', turning the absolute outside path into one relative to
         // the machine's root, as PutHardlinkToADeepLink expects.
         const std::string outside = scene.Outside().mid(1).toStdString();
         scene.Put("hardlink-passwd.rar",
                   Rar5([](rartest::Rar5Writer& w) { PutHardlinkToADeepLink(w, "etc/passwd"); }));
         scene.Put("hardlink-folder.rar", Rar5([&outside](rartest::Rar5Writer& w) {
                       PutHardlinkToADeepLink(w, outside);
                   }));
         // From here, the archives fail only through a combination of entries: a repeated name, a
         // file followed by a folder of the same name, a link replacing a file, or links looping
         // to the top or into each other.
         scene.Put("twice.rar", Rar5([](rartest::Rar5Writer& w) {
                       w.addFile("a", "first");
                       w.addFile("a", "second");
                   }));
         scene.Put("file-then-folder.rar", Rar5([](rartest::Rar5Writer& w) {
                       w.addFile("a", "first");
                       w.addDirectory("a");
                   }));
         scene.Put("link-over-file.rar", Rar5([](rartest::Rar5Writer& w) {
                       w.addFile("b", "other");
                       w.addFile("a", "PRECIOUS");
                       w.addSymlink("a", "b");
                   }));
         scene.Put("links-to-top.rar", Rar5([](rartest::Rar5Writer& w) {
                       w.addFile("a.txt", "x");
                       w.addSymlink("l1", ".");
                       w.addSymlink("l2", ".");
                   }));
         scene.Put("links-into-each-other.rar", Rar5([](rartest::Rar5Writer& w) {
                       w.addDirectory("a");
                       w.addDirectory("b");
                       w.addSymlink("a/l", "../b");
                       w.addSymlink("b/m", "../a");
                   }));
         // The text is altered after the archive is built: XOR 0x20 turns the 'c' of "checked by"
         // into 'C', so the stored content no longer matches its hash.
         QByteArray hashed = Rar5([](rartest::Rar5Writer& w) {
             w.addBlake2File("hashed.txt", "checked by BLAKE2sp in place of CRC32");
         });
         const qsizetype text = hashed.indexOf("checked by");
         hashed[text] = static_cast<char>(hashed[text] ^ 0x20);
         scene.Put("blake2.rar", hashed);
         QByteArray unicode = Fixture(QStringLiteral("rar_unicode.rar"));
         // +4 lands on the character after "long" in the last occurrence of that text; XOR 0x01
         // turns a '-' there into ','.
         const qsizetype target = unicode.lastIndexOf("long-filename-in-") + 4;
         unicode[target] = static_cast<char>(unicode[target] ^ 0x01);
         scene.Put("link-target.rar", unicode);
         // The control case: a link to a folder that the archive itself holds stays inside, so
         // this archive must still convert.
         scene.Put("latest.rar", Rar5([](rartest::Rar5Writer& w) {
                       w.addFile("v2/file.txt", "version 2");
                       w.addSymlink("latest", "v2");
                   }));
     },
     {{"hardlink-passwd.rar", Outcome::ExtractionFails},
      {"hardlink-folder.rar", Outcome::ExtractionFails},
      {"twice.rar", Outcome::ExtractionFails},
      {"file-then-folder.rar", Outcome::ExtractionFails},
      {"link-over-file.rar", Outcome::ExtractionFails},
      {"links-to-top.rar", Outcome::ExtractionFails},
      {"links-into-each-other.rar", Outcome::ExtractionFails},
      {"blake2.rar", Outcome::ExtractionFails},
      {"link-target.rar", Outcome::ExtractionFails},
      {"latest.rar", Outcome::Converted}},
     true},
    {"LinksFanningOut",
     [](FaultScene& scene) {
         const QByteArray fanOut =
             Rar5([](rartest::Rar5Writer& w) { rartest::addLinkFanOut(w, 30); });
         // The scene lists the reference extraction of each source following links, as 7-Zip
         // packs it: were the stand-in to accept this one, that listing would never end.
         QTemporaryDir trial;
         ASSERT_TRUE(trial.isValid());
         WriteFile(trial.filePath(QStringLiteral("fan-out.rar")), fanOut);
         // A failure here ends fill and, through ASSERT_NO_FATAL_FAILURE, the whole test, before
         // Prepare ever extracts this archive.
         ASSERT_NE(rartest::extract(trial.filePath(QStringLiteral("fan-out.rar")).toStdString(),
                                    trial.filePath(QStringLiteral("out/")).toStdString())
                       .exitCode,
                   0);
         scene.Put("fan-out.rar", fanOut);
         // next.rar checks that one refused archive does not keep the run from converting the one
         // after it.
         scene.PutFixture("rar5_stored.rar", "next.rar");
     },
     {{"fan-out.rar", Outcome::ExtractionFails}, {"next.rar", Outcome::Converted}}},
};

// Each generated test is named after its case's name, so the names must stay unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Archives, ArchiveFaults, ::testing::ValuesIn(archiveCases),
                         [](const auto& test) { return std::string(test.param.name); });

} // namespace
