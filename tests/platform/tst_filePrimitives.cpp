#include "_fileDirTools/fileDirTools.h"
#include "platform/fileDescriptor.h"
#include "platform/fileReplacement.h"
#include "platform/fileServices.h"
#include "platform/inPlaceFileWriter.h"
#include "platform/treeComparison.h"
#include "platform/zipFileFunctions.h"
#include "tools/compressionTools.h"
#include "asUnprivilegedUser.h"
#include "bindfsMount.h"
#include "fileFixtures.h"
#include "testSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits>
#include <minizip/ioapi.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/xattr.h>
#include <sys/vfs.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

using namespace FileFixtures;

namespace {

// What is planted at the name before the call.
enum Planted {
    // Nothing is made; plant succeeds at once, so the call under test meets a missing name.
    Nothing,
    // A regular file holding "old content" (11 bytes) with mode 0644.
    RegularFile,
    // A link to path + ".target", a regular file holding "target content"; tests check that the
    // target keeps those bytes.
    LinkToFile,
    // A link to path + ".target", which is never created; tests check that no call creates it by
    // following the link.
    DanglingLink,
    // A FIFO with no process at either end, so a plain blocking open would wait.
    Fifo,
    // A FIFO whose reader plant keeps open in openDescriptors, so an open for writing would not
    // wait.
    FifoWithReader,
    // A link to a FIFO at path + ".target".
    LinkToFifo,
    // An empty folder at the name.
    Folder,
    // A link to /dev/null, a character device rather than a regular file.
    LinkToDevice,
};

// Every folder stream made while watching, and those whose descriptor a
// program started at that moment would inherit.
std::atomic<bool> watchingStreams{false};
// Raised by the interposed fdopendir for each stream made while watchingStreams is true.
std::atomic<int> streamsSeen{0};
// Raised only for streams whose descriptor lacked FD_CLOEXEC at the moment fdopendir was called.
std::atomic<int> streamsInherited{0};

// What goes wrong with the second of a pair of replacements.
enum PairFault {
    // Both replacements are written and committed normally.
    PairFine,
    // The second replacement's temporary is removed by its path before commitBoth, which then
    // fails with ENOENT.
    SecondTemporaryGone,
    // A folder is made at the second destination after writing, so its commit fails with EISDIR.
    FolderAtSecond,
    // The second replacement is never opened, so commitBoth fails with EBADF.
    SecondNeverOpened,
};

// Who writes new content over a file when killed.
enum KilledWriter {
    // FileReplacement built from the destination path alone.
    ReplacementByPath,
    // FileReplacement built from an open folder descriptor plus the entry name, with the path kept
    // for messages.
    ReplacementInHeldFolder,
    // Written exactly like ReplacementByPath by writeOver; killedWriters starts two of them at
    // once on the same path.
    TwoReplacementsAtOnce,
    // FileServices::copyFile from the source file, which holds the same bytes as newContent.
    CopyOverFile,
    // A FileReplacement and an InPlaceFileWriter for the same path; openForCopy opens one of them,
    // and the bytes go to whichever it opened.
    CopyInChunks,
    // FileDirTools::writeFileViaTemporary, the safe replace that works through a ".tmp" name
    // beside the file.
    SafeReplace,
};

// Writes newContent over path in one of the ways above; true when it was
// put in place.
bool writeOver(KilledWriter writer, const QString& path, const QString& source, const QByteArray& newContent)
{
    // Content goes out in 64 KiB pieces; the 4 MiB content of killedWriters takes 64 writes, and a
    // kill can land between any two of them.
    constexpr qint64 chunk = 64 * 1024;
    // Each case returns whether its writer put the content in place; the forked child turns that
    // into its exit status.
    switch (writer) {
    case ReplacementByPath:
    case TwoReplacementsAtOnce:
    case ReplacementInHeldFolder: {
        // Opened for every replacement case but used only by the held-folder form; opened without
        // following a final link, and closed when the case ends.
        const FileDescriptor folder(FileServices::openFolder(native(QFileInfo(path).path()), FileServices::NoFollowLinks));
        // An optional, so that either constructor can build the object in place.
        std::optional<FileReplacement> replacement;
        if (writer == ReplacementInHeldFolder)
            replacement.emplace(folder.get(), native(QFileInfo(path).fileName()), path);
        else
            replacement.emplace(path);
        // A failed open ends the writer with false and leaves the destination as it was.
        if (!replacement->open())
            return false;
        // The last piece takes only what remains: 100 KiB of content goes out as 64 KiB and then
        // 36 KiB.
        for (qint64 done = 0; done < newContent.size(); done += chunk) {
            if (!replacement->write(newContent.constData() + done, qMin(chunk, newContent.size() - done)))
                return false;
        }
        // The commit puts the new content in place; its result is the writer's result.
        return replacement->commit(true);
    }
    case CopyOverFile:
        // A whole-file copy from source to path; a missing destination is created.
        return FileServices::copyFile(source, path);
    case SafeReplace:
        // The content is written to the file through its temporary name.
        return FileDirTools::writeFileViaTemporary(path, newContent);
    case CopyInChunks: {
        // Both objects are built for the same path; which one carries the bytes depends on what
        // openForCopy manages to open for this size.
        FileReplacement target(path);
        InPlaceFileWriter inPlace(path);
        // Told the final size up front, so the writer can set room aside before writing.
        if (!inPlace.openForCopy(target, newContent.size()))
            return false;
        // The descriptor of whichever object openForCopy left open: the in-place writer's when it
        // opened, otherwise the replacement's temporary.
        const int output = inPlace.isOpen() ? inPlace.descriptor() : target.descriptor();
        for (qint64 done = 0; done < newContent.size(); done += chunk) {
            // writeFully loops over short writes, so each 64 KiB piece goes out whole or the call
            // fails.
            if (!FileDescriptor::writeFully(output, newContent.constData() + done, qMin(chunk, newContent.size() - done)))
                return false;
        }
        // The commit matches the object that was written; committing the other would put nothing
        // in place.
        return inPlace.isOpen() ? inPlace.commit() : target.commit();
    }
    }
    // Reached only for a value outside the enum, which counts as a failure.
    return false;
}

// The start of a system call filter: calls of another architecture pass.
// Empty where no filter can be had here.
std::vector<sock_filter> filterStart()
{
#if defined(__x86_64__)
    // The audit architecture the kernel reports in seccomp_data.arch for native calls on this
    // machine.
    constexpr quint32 arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr quint32 arch = AUDIT_ARCH_AARCH64;
#else
    // On other architectures there is no filter; callers take the empty program as "cannot be
    // arranged".
    return {};
#endif
    // Loads the caller's architecture; when it matches, the jump skips one instruction and falls
    // through to whatever the caller appends; otherwise the call is allowed at once, because
    // system call numbers of another ABI would mean other calls.
    return {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
}

// From now on this process gets code for every call of that system call;
// false where this cannot be arranged.
bool failCall(int call, int code)
{
    // Starts from the architecture check; an empty program means no filter can be built on this
    // machine.
    std::vector<sock_filter> program = filterStart();
    if (program.empty())
        return false;
    // After the architecture check the accumulator is reloaded with the system call number.
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    // On a match it falls through to the error return; otherwise it jumps one instruction, to the
    // final allow.
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, quint32(call), 0, 1));
    // SECCOMP_RET_DATA keeps the low 16 bits as the errno; with SYS_syncfs and EIO, every syncfs
    // returns -1 with errno EIO.
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (quint32(code) & SECCOMP_RET_DATA)));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    // filter.filter points into program, which must stay alive until prctl has copied the filter
    // in.
    sock_fprog filter{};
    filter.len = static_cast<unsigned short>(program.size());
    filter.filter = program.data();
    // Without no_new_privs an unprivileged process may not install a filter; once installed, a
    // filter cannot be removed and is inherited by children.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// From now on this process gets tmpfileErrno (when not 0) for every open of
// an unnamed file, as a kernel or file system without them answers, and
// ENOENT for every link by a descriptor alone, as a kernel that keeps those to
// privileged callers answers. False where this cannot be arranged.
bool refuseUnnamedFiles(int tmpfileErrno, bool refuseLinksByDescriptor)
{
    // Arguments are read by their low word: little-endian only.
    const auto argument = [](int index) { return quint32(offsetof(seccomp_data, args) + 8 * index); };
    // Each refusal below appends a self-contained five-instruction block after the architecture
    // check; the program ends in one allow.
    std::vector<sock_filter> program = filterStart();
    if (program.empty())
        return false;
    // Block layout: load the call number; if it differs, jump 3 to the next block; load the flags
    // argument's low word; if the flag bit is clear, jump 1 past the return; otherwise return the
    // errno.
    const auto refuse = [&](int call, int flagsArgument, quint32 flag, int code) {
        program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, quint32(call), 0, 3));
        // Only the low 32 bits of the 64-bit argument are read, which holds the flags on a
        // little-endian machine.
        program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argument(flagsArgument)));
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, flag, 0, 1));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (quint32(code) & SECCOMP_RET_DATA)));
    };
    if (tmpfileErrno)
        refuse(SYS_openat, 2, quint32(O_TMPFILE & ~O_DIRECTORY), tmpfileErrno);
    if (refuseLinksByDescriptor)
        refuse(SYS_linkat, 4, AT_EMPTY_PATH, ENOENT);
    // Every call not caught by a block above is allowed.
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog filter{};
    filter.len = static_cast<unsigned short>(program.size());
    filter.filter = program.data();
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// The writer in a child process of its own; its pid.
pid_t startWriter(KilledWriter writer, const QString& path, const QString& source, const QByteArray& newContent)
{
    // The child inherits the whole process, including the scratch folder and its paths.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(writeOver(writer, path, source, newContent) ? 0 : 1);
    // The parent gets the child's pid, or -1 when fork failed.
    return child;
}

QString errnoName(int code)
{
    // Maps 0 to "success" so QCOMPARE failures show a readable name on both sides instead of bare
    // numbers.
    return code == 0 ? QStringLiteral("success") : QString::fromLocal8Bit(std::strerror(code));
}

// A private mount namespace for this (child) process, so that a mount made
// here disappears with it whatever happens.
bool privateMounts()
{
    // unshare gives this process its own mount table; marking every mount private and recursive
    // stops mounts made here from propagating to the parent's shared mounts, and the table goes
    // away with the namespace's last process.
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Fills the file system that holds folder until a write fails for space.
bool fill(const QString& folder)
{
    // O_EXCL refuses to reuse an existing filler, so each fill starts from a new file.
    const int descriptor = ::open(native(folder + QStringLiteral("/filler")).constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return false;
    // 4 KiB blocks leave less than one block of space when the loop stops.
    const QByteArray block(4096, 'f');
    // Writes until a write returns 0 or fails; a short write keeps the loop going.
    while (::write(descriptor, block.constData(), size_t(block.size())) > 0) {
    }
    // errno is read before close can change it; only ENOSPC counts as full, any other failure
    // returns false.
    const bool full = errno == ENOSPC;
    ::close(descriptor);
    return full;
}

// The content a replacementPeer writes (tests/support/replacementPeer.cpp).
QByteArray peerContent(char tag, qint64 size)
{
    // Filled with the tag byte; then the first byte of each 4 KiB block is stamped with a letter,
    // so content spliced from two writes at a block boundary differs from both.
    QByteArray bytes(int(size), tag);
    for (int i = 0; i < bytes.size(); i += 4096)
        bytes[i] = char('a' + (i / 4096) % 26);
    return bytes;
}

// The filter that kills a process at its first rename of any kind, as a
// kill at that very moment would; false where none can be had.
bool killFilterAtRenames(std::vector<sock_filter>& program, sock_fprog& filter)
{
    // The program ends in two returns: allow at index n and kill at index n+1; each jump below
    // counts the instructions it skips from the one after it.
    program = filterStart();
    if (program.empty())
        return false;
    // Loads the system call number after the architecture check.
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
#ifdef SYS_rename
    // A match skips renameat, renameat2 and the allow (3 instructions), landing on the kill.
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, quint32(SYS_rename), 3, 0));
#else
    // Where no plain rename call exists, renameat is tested here and again below with the same
    // result.
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, quint32(SYS_renameat), 3, 0));
#endif
    // Skips renameat2 and the allow, landing on the kill.
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, quint32(SYS_renameat), 2, 0));
    // Skips only the allow.
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, quint32(SYS_renameat2), 1, 0));
    // Every other call continues.
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    // Killing the whole process makes the peer die as a SIGKILL at that moment would, with the
    // temporary complete but not renamed.
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
    // filter points into program, which the caller keeps alive until the filter is installed in
    // the child.
    filter.len = static_cast<unsigned short>(program.size());
    filter.filter = program.data();
    return true;
}

// A replacementPeer started with arguments, its output on a pipe; its pid,
// and in output the reading end. With killAtRename it dies at its first
// rename.
pid_t startPeer(const QStringList& arguments, int* output, bool killAtRename = false)
{
    // Both ends are close-on-exec; dup2 onto 1 gives the child a descriptor without that flag, so
    // only its standard output reaches the peer program.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    // The peer program is looked for beside the test binary.
    std::vector<QByteArray> words{QFile::encodeName(QCoreApplication::applicationDirPath() + QStringLiteral("/replacementPeer"))};
    for (const QString& argument : arguments)
        words.push_back(QFile::encodeName(argument));
    // argv holds pointers into the byte arrays of words, which must outlive the exec or spawn
    // below.
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    // The argument vector must end in a null pointer.
    argv.push_back(nullptr);
    // A peer that must die at its rename is forked by hand, because its filter has to be installed
    // between fork and exec.
    if (killAtRename) {
        std::vector<sock_filter> program;
        sock_fprog filter{};
        // The filter is built before fork, so the child only makes system calls before exec.
        if (!killFilterAtRenames(program, filter))
            return -1;
        const pid_t child = ::fork();
        if (child == 0) {
            // Redirects output, then sets no_new_privs and installs the filter; execve runs only
            // when all three succeed, and the filter carries over to the peer program.
            if (::dup2(ends[1], 1) == 1 && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
                && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0)
                ::execve(argv[0], argv.data(), environ);
            ::_exit(127);
        }
        ::close(ends[1]);
        // When fork failed, the reading end is closed and -1 is returned.
        if (child < 0)
            ::close(ends[0]);
        *output = ends[0];
        return child;
    }
    // Without the filter, posix_spawn starts the peer with the pipe's write end as its standard
    // output.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    pid_t child = -1;
    // posix_spawn returns an error number rather than setting errno.
    const int failure = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    // A failed spawn leaves no child; the reading end is closed and -1 is returned.
    if (failure != 0) {
        ::close(ends[0]);
        return -1;
    }
    *output = ends[0];
    return child;
}

// Whether the peer said it is about to write, within ten seconds.
bool peerReady(int output)
{
    // Waits up to ten seconds for the peer's first line.
    pollfd ready{output, POLLIN, 0};
    char line[6];
    // Exactly six bytes must arrive in one read and spell "ready\n"; a short read, a time-out or
    // other bytes mean the peer is not ready.
    return ::poll(&ready, 1, 10000) == 1 && ::read(output, line, sizeof line) == ssize_t(sizeof line)
        && QByteArray(line, 6) == "ready\n";
}

using TestSupport::mountBindfs;
using TestSupport::unmountBindfs;

} // namespace

// Looks at each descriptor as it becomes a folder stream, then hands it on.
extern "C" DIR* fdopendir(int descriptor) noexcept
{
    using Real = DIR* (*)(int);
    // Defining fdopendir in the binary places it before the C library's; RTLD_NEXT finds the
    // library's own, looked up once in a thread-safe static.
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "fdopendir"));
    // The descriptor's flags are read before the real call, which may set FD_CLOEXEC itself; what
    // counts is the state at the moment the stream is made.
    if (watchingStreams) {
        ++streamsSeen;
        const int flags = ::fcntl(descriptor, F_GETFD);
        // A failing F_GETFD (a bad descriptor) is not counted as inherited.
        if (flags >= 0 && !(flags & FD_CLOEXEC))
            ++streamsInherited;
    }
    // Without the real function the stream cannot be made; the caller sees ENOSYS.
    if (!real) {
        errno = ENOSYS;
        return nullptr;
    }
    return real(descriptor);
}

// Each slot runs with a new scratch folder made by init and removed by cleanup.
class TestFilePrimitives : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> scratch;
    // plant appends readers of FifoWithReader here; cleanup closes them before the scratch folder
    // goes.
    QList<int> openDescriptors; // held FIFO readers, closed after each test

    // The path of name inside this test's scratch folder.
    QString at(const QString& name) const { return scratch->filePath(name); }

    // Puts the planted kind at path; the link targets live beside it.
    bool plant(Planted kind, const QString& path)
    {
        // Link targets sit next to the planted name, as path + ".target", so tests can check they
        // were never written.
        const QString target = path + QStringLiteral(".target");
        switch (kind) {
        case Nothing:
            return true;
        case RegularFile:
            // Mode 0644 is what these rows take for the old file's mode.
            return writeFile(path, "old content", 0644);
        case LinkToFile:
            return writeFile(target, "target content", 0644) && makeLink(target, path);
        case DanglingLink:
            return makeLink(target, path);
        case Fifo:
            return ::mkfifo(native(path).constData(), 0666) == 0;
        case FifoWithReader: {
            // A FIFO that already exists or cannot be made fails the plant.
            if (::mkfifo(native(path).constData(), 0666) != 0)
                return false;
            // O_NONBLOCK lets a FIFO reader open without waiting for a writer.
            const int reader = ::open(native(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            openDescriptors.append(reader);
            // plant fails when the reader could not be opened.
            return reader >= 0;
        }
        case LinkToFifo:
            return ::mkfifo(native(target).constData(), 0666) == 0 && makeLink(target, path);
        case Folder:
            // QDir::mkdir fails when something already stands at the path.
            return QDir().mkdir(path);
        case LinkToDevice:
            return makeLink(QStringLiteral("/dev/null"), path);
        }
        // Reached only for a value outside the enum.
        return false;
    }

    static bool isRegularFile(const QString& path)
    {
        // A link is reported as a link, not followed, so a link to a regular file is not a regular
        // file here.
        const std::optional<FileStatus> facts = FileServices::status(path, FileServices::NoFollowLinks);
        return facts && facts->isRegular();
    }

private Q_SLOTS:
    // With umask 022, a new file requested with 0666 gets 0644, the mode the new-file rows expect.
    void initTestCase() { ::umask(022); }

    void init()
    {
        // Each test gets a unique folder under the sandbox root; XXXXXX is replaced by
        // QTemporaryDir.
        scratch = std::make_unique<QTemporaryDir>(TestSupport::Sandbox::root() + QStringLiteral("/prims-XXXXXX"));
        // An invalid folder means every path from at() would be unusable.
        QVERIFY(scratch->isValid());
    }

    void cleanup()
    {
        // FIFO readers are closed before the folder is removed.
        for (const int descriptor : std::as_const(openDescriptors))
            ::close(descriptor);
        openDescriptors.clear();
        // Destroying the QTemporaryDir removes the scratch folder and all it holds.
        scratch.reset();
    }

    // Reading an existing regular file never follows a final link unless
    // asked, never waits on a FIFO and refuses anything but a regular file.
    void openRegularForReading_data()
    {
        // planted is a Planted value, stored as an int for the data table.
        QTest::addColumn<int>("planted");
        QTest::addColumn<bool>("follow");
        QTest::addColumn<int>("expectedErrno");
        QTest::addColumn<QByteArray>("expectedContent");
        // A regular file opens without following and yields its whole content.
        QTest::newRow("regular") << int(RegularFile) << false << 0 << QByteArray("old content");
        // A link at the name is refused with ELOOP when links are not followed.
        QTest::newRow("link, not followed") << int(LinkToFile) << false << ELOOP << QByteArray();
        QTest::newRow("link, followed") << int(LinkToFile) << true << 0 << QByteArray("target content");
        QTest::newRow("dangling link") << int(DanglingLink) << false << ELOOP << QByteArray();
        // Following a dangling link finds nothing: ENOENT.
        QTest::newRow("dangling link, followed") << int(DanglingLink) << true << ENOENT << QByteArray();
        // A FIFO with no writer must fail with EINVAL instead of blocking in open.
        QTest::newRow("fifo without writer") << int(Fifo) << false << EINVAL << QByteArray();
        // Following a link to a FIFO still lands on a FIFO, refused the same way.
        QTest::newRow("link to fifo, followed") << int(LinkToFifo) << true << EINVAL << QByteArray();
        // Following a link to /dev/null reaches a character device, which is not a regular file.
        QTest::newRow("link to device, followed") << int(LinkToDevice) << true << EINVAL << QByteArray();
        // A folder is refused with EISDIR.
        QTest::newRow("folder") << int(Folder) << false << EISDIR << QByteArray();
        QTest::newRow("missing") << int(Nothing) << false << ENOENT << QByteArray();
    }

    void openRegularForReading()
    {
        // By its name, runs the row in a child process with a 30 second limit.
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(30000);
        QFETCH(int, planted);
        QFETCH(bool, follow);
        QFETCH(int, expectedErrno);
        QFETCH(QByteArray, expectedContent);
        const QString path = at(QStringLiteral("file"));
        QVERIFY(plant(Planted(planted), path));
        // Cleared so that a failure which set no errno shows as success in the comparison.
        errno = 0;
        FileDescriptor file(FileServices::openRegularForReading(
            path, follow ? FileServices::FollowLinks : FileServices::NoFollowLinks));
        // A valid descriptor counts as success whatever errno holds.
        const int code = file.isValid() ? 0 : errno;
        QCOMPARE(errnoName(code), errnoName(expectedErrno));
        if (!file.isValid())
            return;
        // The descriptor must be close-on-exec, so programs started later do not inherit it.
        QVERIFY(::fcntl(file.get(), F_GETFD) & FD_CLOEXEC);
        QVERIFY(!(::fcntl(file.get(), F_GETFL) & O_NONBLOCK)); // reads block as usual afterwards
        char buffer[64];
        // readFully returns fewer than 64 bytes only at end of file; both contents are shorter, so
        // got is their full length.
        const qint64 got = FileDescriptor::readFully(file.get(), buffer, sizeof buffer);
        QCOMPARE(QByteArray(buffer, int(got)), expectedContent);
    }

    void pathsThatNameNoFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("expectedErrno");
        // An empty QString names no file.
        QTest::newRow("empty") << QString() << ENOENT;
        // "a", a NUL, then "b"; passed through as bytes, the kernel would see only "a", which
        // exists in the scratch folder.
        QTest::newRow("NUL inside") << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << EINVAL;
    }

    // No primitive acts on an empty path or on the text before a NUL.
    void pathsThatNameNoFile()
    {
        QFETCH(QString, path);
        QFETCH(int, expectedErrno);
        // "a" in the current folder is what the kernel would take for "a\0b".
        const QString previous = QDir::currentPath();
        // With the scratch folder as the current folder, "a" names the file made below, so a call
        // acting on the text before the NUL would succeed.
        QVERIFY(QDir::setCurrent(scratch->path()));
        // The guard restores the previous folder even when a check below returns early.
        const auto restore = qScopeGuard([&previous]() { QDir::setCurrent(previous); });
        // The file that any call cut short at the NUL would have touched.
        QVERIFY(writeFile(at(QStringLiteral("a")), "keep"));
        // errno is read first, before QVERIFY or QCOMPARE can change it.
        const auto check = [&](const char* what, bool failed) {
            const int code = errno;
            QVERIFY2(failed, what);
            QCOMPARE(errnoName(code), errnoName(expectedErrno));
        };
        // Cleared once; each call below fails, so each must set errno itself.
        errno = 0;
        check("openRegularForReading", FileServices::openRegularForReading(path) < 0);
        check("openRegularForWriting", FileServices::openRegularForWriting(path) < 0);
        check("createNewFile", FileServices::createNewFile(path) < 0);
        check("openOrCreateForWriting", FileServices::openOrCreateForWriting(path) < 0);
        check("status", !FileServices::status(path, FileServices::NoFollowLinks));
        check("removeFile", !FileServices::removeFile(path));
        check("isAccessible", !FileServices::isAccessible(path, FileServices::Exists));
        // A replacement for the bad path must refuse to open and make no temporary.
        FileReplacement replacement(path);
        const bool opened = replacement.open();
        QVERIFY(!opened);
        // The file the kernel would have taken for the NUL path keeps its bytes.
        QCOMPARE(contentOf(at(QStringLiteral("a"))), QByteArray("keep"));
        // Nothing was created or removed in the scratch folder.
        QCOMPARE(QDir(scratch->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                 QStringList{QStringLiteral("a")});
    }

    // Writing in place opens only an existing regular file, never a link,
    // never creates, never empties and never waits on a FIFO.
    void openRegularForWriting_data()
    {
        QTest::addColumn<int>("planted");
        QTest::addColumn<int>("expectedErrno");
        // An existing regular file is opened and written in place.
        QTest::newRow("regular") << int(RegularFile) << 0;
        // A link at the name is never followed: ELOOP.
        QTest::newRow("link") << int(LinkToFile) << ELOOP;
        QTest::newRow("dangling link") << int(DanglingLink) << ELOOP;
        // A FIFO is refused with EINVAL, whether or not a reader holds it open.
        QTest::newRow("fifo without reader") << int(Fifo) << EINVAL;
        QTest::newRow("fifo with reader") << int(FifoWithReader) << EINVAL;
        QTest::newRow("folder") << int(Folder) << EISDIR;
        // A missing file is not created: ENOENT.
        QTest::newRow("missing") << int(Nothing) << ENOENT;
    }

    void openRegularForWriting()
    {
        // The FIFO rows could block a plain open; the child and its time limit keep that from
        // stopping the run.
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(30000);
        QFETCH(int, planted);
        QFETCH(int, expectedErrno);
        const QString path = at(QStringLiteral("file"));
        QVERIFY(plant(Planted(planted), path));
        errno = 0;
        FileDescriptor file(FileServices::openRegularForWriting(path));
        const int code = file.isValid() ? 0 : errno;
        QCOMPARE(errnoName(code), errnoName(expectedErrno));
        // The missing file must still be missing: opening for writing never creates.
        if (planted == Nothing)
            QVERIFY(!FileServices::entryExists(path));
        // The link's target must keep its bytes after a refused open.
        if (planted == LinkToFile)
            QCOMPARE(contentOf(path + QStringLiteral(".target")), QByteArray("target content"));
        // The dangling link's target must not have been created.
        if (planted == DanglingLink)
            QVERIFY(!FileServices::entryExists(path + QStringLiteral(".target")));
        if (!file.isValid())
            return;
        // Writes three bytes at offset 0.
        QVERIFY(FileDescriptor::writeFully(file.get(), "NEW", 3));
        QVERIFY(file.close());
        // Old "old content" with its first three bytes overwritten gives "NEW content"; this shows
        // the open did not truncate.
        QCOMPARE(contentOf(path), QByteArray("NEW content"));
    }

    // A new file is made only where nothing is: a link at the name (even a
    // dangling one) is never followed to create its target.
    void createNewFile_data()
    {
        QTest::addColumn<int>("planted");
        QTest::addColumn<int>("expectedErrno");
        // Only an empty name is created.
        QTest::newRow("nothing there") << int(Nothing) << 0;
        QTest::newRow("regular") << int(RegularFile) << EEXIST;
        // A link at the name counts as something there, even one whose target exists elsewhere.
        QTest::newRow("link to file") << int(LinkToFile) << EEXIST;
        // A dangling link also counts: its target must not be created.
        QTest::newRow("dangling link") << int(DanglingLink) << EEXIST;
        QTest::newRow("fifo") << int(Fifo) << EEXIST;
        QTest::newRow("folder") << int(Folder) << EEXIST;
    }

    void createNewFile()
    {
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(30000);
        QFETCH(int, planted);
        QFETCH(int, expectedErrno);
        const QString path = at(QStringLiteral("file"));
        QVERIFY(plant(Planted(planted), path));
        // Two rounds: the second shows that a name made by the first is refused in turn.
        for (const bool again : {false, true}) {
            errno = 0;
            // The requested mode 0640 has no bits masked by umask 022, so the file keeps 0640
            // exactly.
            FileDescriptor file(FileServices::createNewFile(path, 0640));
            const int code = file.isValid() ? 0 : errno;
            if (again && planted == Nothing) {
                // In the empty-name row the first round made the file, so the second meets EEXIST.
                QCOMPARE(errnoName(code), errnoName(EEXIST)); // made by the first round
                continue;
            }
            QCOMPARE(errnoName(code), errnoName(expectedErrno));
            if (file.isValid()) {
                const std::optional<FileStatus> facts = FileDescriptor::status(file.get());
                QVERIFY(facts);
                QCOMPARE(facts->mode, 0640);
                // A new file starts empty.
                QCOMPARE(facts->size, 0);
                // The new descriptor and one opened fresh by path name the same file; the
                // temporary FileDescriptor closes at the end of the statement.
                QVERIFY(FileDescriptor::sameFile(file.get(), FileDescriptor(FileServices::openRegularForReading(path)).get()));
            }
        }
        if (planted == RegularFile)
            QCOMPARE(contentOf(path), QByteArray("old content"));
        if (planted == LinkToFile)
            QCOMPARE(contentOf(path + QStringLiteral(".target")), QByteArray("target content"));
        if (planted == DanglingLink)
            QVERIFY(!FileServices::entryExists(path + QStringLiteral(".target")));
    }

    // Opening for writing creates a missing file but never follows a link,
    // never empties and never waits for a FIFO's reader.
    void openOrCreateForWriting_data()
    {
        QTest::addColumn<int>("planted");
        QTest::addColumn<int>("expectedErrno");
        // A missing file is created.
        QTest::newRow("nothing there") << int(Nothing) << 0;
        // An existing regular file is opened as it is.
        QTest::newRow("regular") << int(RegularFile) << 0;
        // A link at the name is refused with ELOOP instead of being written through.
        QTest::newRow("link to file") << int(LinkToFile) << ELOOP;
        QTest::newRow("dangling link") << int(DanglingLink) << ELOOP;
        // A FIFO without a reader gives ENXIO rather than blocking, the answer POSIX gives to a
        // non-blocking open for writing of such a FIFO.
        QTest::newRow("fifo without reader") << int(Fifo) << ENXIO;
        // A folder is refused with EISDIR.
        QTest::newRow("folder") << int(Folder) << EISDIR;
    }

    void openOrCreateForWriting()
    {
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(30000);
        QFETCH(int, planted);
        QFETCH(int, expectedErrno);
        const QString path = at(QStringLiteral("file"));
        QVERIFY(plant(Planted(planted), path));
        errno = 0;
        FileDescriptor file(FileServices::openOrCreateForWriting(path));
        const int code = file.isValid() ? 0 : errno;
        QCOMPARE(errnoName(code), errnoName(expectedErrno));
        if (planted == DanglingLink)
            QVERIFY(!FileServices::entryExists(path + QStringLiteral(".target")));
        if (planted == LinkToFile)
            QCOMPARE(contentOf(path + QStringLiteral(".target")), QByteArray("target content"));
        if (!file.isValid())
            return;
        // After opening, the descriptor must not be non-blocking, so later writes block as usual.
        QVERIFY(!(::fcntl(file.get(), F_GETFL) & O_NONBLOCK));
        QVERIFY(FileDescriptor::writeFully(file.get(), "NEW", 3));
        QVERIFY(file.close());
        // An existing file is not emptied: "NEW" over "old content" gives "NEW content"; a new
        // file holds only "NEW".
        QCOMPARE(contentOf(path), planted == RegularFile ? QByteArray("NEW content") : QByteArray("NEW"));
    }

    // A replacement puts the new bytes in place with one rename and keeps
    // the replaced file's mode; a link there is replaced, never written
    // through; a folder or special file is refused; no temporary stays.
    void replacement_data()
    {
        // planted picks what stands at the name; existingMode, when non-zero, is applied to it
        // with chmod first.
        QTest::addColumn<int>("planted");
        QTest::addColumn<int>("existingMode");
        // expectedErrno is the failure reason (0 for success); expectedMode is the final mode of a
        // replaced or new file.
        QTest::addColumn<int>("expectedErrno");
        QTest::addColumn<int>("expectedMode");
        // stripSetId passes FileReplacement::StripSetId.
        QTest::addColumn<bool>("stripSetId");
        // A new file gets 0666 less umask 022, which is 0644.
        QTest::newRow("new file") << int(Nothing) << 0 << 0 << 0644 << false;
        QTest::newRow("regular 0640") << int(RegularFile) << 0640 << 0 << 0640 << false;
        QTest::newRow("regular 0600") << int(RegularFile) << 0600 << 0 << 0600 << false;
        // Without stripping, set-gid 02755 carries over to the new file.
        QTest::newRow("regular 0755 set-gid") << int(RegularFile) << 02755 << 0 << 02755 << false;
        QTest::newRow("regular 0755 set-uid, set-id stripped") << int(RegularFile) << 04755 << 0 << 0755 << true;
        // With stripping, the sticky bit of 01640 is dropped too, leaving 0640.
        QTest::newRow("regular 0640 sticky, set-id stripped") << int(RegularFile) << 01640 << 0 << 0640 << true;
        QTest::newRow("new file, set-id stripped") << int(Nothing) << 0 << 0 << 0644 << true;
        // A link at the name is replaced by a regular file that takes the new-file mode, not the
        // target's.
        QTest::newRow("link to file") << int(LinkToFile) << 0 << 0 << 0644 << false;
        QTest::newRow("dangling link") << int(DanglingLink) << 0 << 0 << 0644 << false;
        // A FIFO is refused with EINVAL and stays as it was.
        QTest::newRow("fifo") << int(Fifo) << 0 << EINVAL << 0 << false;
        // A folder is refused with EISDIR.
        QTest::newRow("folder") << int(Folder) << 0 << EISDIR << 0 << false;
    }

    void replacement()
    {
        // Runs in a child process with a 30 second limit.
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(30000);
        QFETCH(int, planted);
        QFETCH(int, existingMode);
        QFETCH(int, expectedErrno);
        QFETCH(int, expectedMode);
        QFETCH(bool, stripSetId);
        const QString path = at(QStringLiteral("file"));
        QVERIFY(plant(Planted(planted), path));
        // Sets the old file's mode, including set-id and sticky bits.
        if (existingMode)
            QCOMPARE(::chmod(native(path).constData(), mode_t(existingMode)), 0);
        // The entries before the call, with .target files; the result must differ at most by the
        // new file.
        const QStringList before = QDir(scratch->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);

        errno = 0;
        // Arguments: the destination, the content, true, 0666 as the mode for a file that does not
        // exist yet (less the umask), and the options.
        const bool ok = FileReplacement::replaceContents(path, "new content", true, 0666,
                                                         stripSetId ? FileReplacement::StripSetId : FileReplacement::NoOptions);
        // Success counts as errno 0.
        const int code = ok ? 0 : errno;
        QCOMPARE(errnoName(code), errnoName(expectedErrno));

        // Expected entries: those from before, plus "file" only when a new file was made; no
        // temporary may remain.
        QStringList after = before;
        if (ok && planted == Nothing)
            after.append(QStringLiteral("file"));
        after.sort();
        // Sorted by name on both sides, so the comparison ignores listing order.
        QCOMPARE(QDir(scratch->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name), after);
        if (planted == LinkToFile)
            QCOMPARE(contentOf(path + QStringLiteral(".target")), QByteArray("target content"));
        if (planted == DanglingLink)
            QVERIFY(!FileServices::entryExists(path + QStringLiteral(".target")));
        if (!ok)
            return;
        const std::optional<FileStatus> facts = FileServices::status(path, FileServices::NoFollowLinks);
        QVERIFY(facts);
        // A regular file stands at the name, even where a link stood before.
        QVERIFY(facts->isRegular());
        QCOMPARE(contentOf(path), QByteArray("new content"));
        // Modes compared in octal text, so a mismatch reads like 4755 against 755.
        QCOMPARE(QString::number(facts->mode, 8), QString::number(expectedMode, 8));
    }

    // Owner and group of a replaced file stay where the process may set
    // them (root here).
    void replacementKeepsOwner()
    {
        // Giving the old file to another owner needs root.
        if (!TestSupport::isRoot())
            QSKIP("giving a file to another user needs root");
        const QString path = at(QStringLiteral("owned"));
        QVERIFY(writeFile(path, "old", 0640));
        // The old file is owned by uid and gid 65534.
        QCOMPARE(::chown(native(path).constData(), 65534, 65534), 0);
        // Replaced by a process that may set owners, so the new file is given the old one's owner
        // and group.
        QVERIFY(FileReplacement::replaceContents(path, "new"));
        const std::optional<FileStatus> facts = FileServices::status(path, FileServices::NoFollowLinks);
        QVERIFY(facts);
        QCOMPARE(facts->owner, 65534u);
        QCOMPARE(facts->group, 65534u);
        // The old mode 0640 also carries over.
        QCOMPARE(QString::number(facts->mode, 8), QStringLiteral("640"));
        QCOMPARE(contentOf(path), QByteArray("new"));
    }

    // Links planted while the new content is being written: a link put at
    // the destination is replaced, and a folder swapped for a link on the
    // way does not send the file elsewhere.
    void replacementWithLinksPlantedMeanwhile_data()
    {
        QTest::addColumn<bool>("swapFolder");
        // heldFolder builds the replacement from an open folder descriptor instead of a path.
        QTest::addColumn<bool>("heldFolder"); // the form relative to an open folder
        // A link to the victim file is put at the destination after the write.
        QTest::newRow("link at the destination") << false << false;
        // The destination's folder is renamed away and a link to the victim folder put at its
        // name.
        QTest::newRow("folder swapped for a link") << true << false;
        QTest::newRow("held folder swapped for a link") << true << true;
    }

    void replacementWithLinksPlantedMeanwhile()
    {
        QFETCH(bool, swapFolder);
        QFETCH(bool, heldFolder);
        const QString folder = at(QStringLiteral("folder"));
        const QString victimFolder = at(QStringLiteral("victim"));
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(QDir().mkdir(victimFolder));
        const QString path = folder + QStringLiteral("/file");
        const QString victim = victimFolder + QStringLiteral("/file");
        // The destination and the victim start with different bytes.
        QVERIFY(writeFile(path, "old"));
        QVERIFY(writeFile(victim, "victim"));

        // An optional, so that either constructor can build the object in place.
        std::optional<FileReplacement> held;
        if (heldFolder) {
            // The object keeps its own descriptor of the folder.
            const FileDescriptor descriptor(FileServices::openFolder(native(folder), FileServices::NoFollowLinks));
            QVERIFY(descriptor.isValid());
            // Built from the folder descriptor, the entry name and the path.
            held.emplace(descriptor.get(), QByteArray("file"), path);
        } else {
            held.emplace(path);
        }
        FileReplacement& replacement = *held;
        // The temporary is made in the destination's folder as it is now.
        QVERIFY(replacement.open());
        QVERIFY(replacement.write("new"));
        // After writing, the folder is moved to "moved" and a link named like it points at the
        // victim folder; the commit must still land in the moved folder.
        if (swapFolder) {
            QVERIFY(QDir().rename(folder, at(QStringLiteral("moved"))));
            QVERIFY(makeLink(victimFolder, folder));
        } else {
            // The destination file is swapped for a link to the victim; the commit must replace
            // the link, not write through it.
            QVERIFY(QFile::remove(path));
            QVERIFY(makeLink(victim, path));
        }
        // The commit must succeed in every row.
        QVERIFY(replacement.commit(true));
        // The victim file keeps its bytes.
        QCOMPARE(contentOf(victim), QByteArray("victim"));
        // No temporary or new file appeared in the victim folder.
        QCOMPARE(QDir(victimFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("file")});
        if (swapFolder) {
            // The new content landed in the moved folder, where the writing began.
            QCOMPARE(contentOf(at(QStringLiteral("moved/file"))), QByteArray("new"));
            // The moved folder holds only the file, no temporary.
            QCOMPARE(QDir(at(QStringLiteral("moved"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                     QStringList{QStringLiteral("file")});
        } else {
            // The link at the destination was replaced by a regular file with the new bytes.
            QVERIFY(isRegularFile(path));
            QCOMPARE(contentOf(path), QByteArray("new"));
        }
    }

    // Without replacing, an existing destination stays and the temporary
    // goes; one that is dropped uncommitted leaves nothing behind.
    void replacementNoReplaceAndDiscard()
    {
        const QString path = at(QStringLiteral("file"));
        // The destination exists before every round, so NoReplace must refuse each time.
        QVERIFY(writeFile(path, "first"));
        // A writer that opens the new content by its path gets one.
        for (const bool askPath : {true, false}) {
            // NoReplace commits only where nothing stands at the name.
            FileReplacement replacement(path, 0666, FileReplacement::NoReplace);
            QVERIFY(replacement.open());
            if (askPath)
                QCOMPARE(contentOf(replacement.temporaryPath()), QByteArray());
            QVERIFY(replacement.write("second"));
            if (askPath)
                QCOMPARE(contentOf(replacement.temporaryPath()), QByteArray("second"));
            errno = 0;
            // The commit is refused because "file" exists, with EEXIST as the reason.
            QVERIFY(!replacement.commit());
            QCOMPARE(errnoName(errno), errnoName(EEXIST));
        }
        {
            // Opened and written, then destroyed without a commit.
            FileReplacement dropped(at(QStringLiteral("other")));
            QVERIFY(dropped.open());
            QVERIFY(dropped.write("never"));
        }
        // The existing file keeps its bytes after both refused commits.
        QCOMPARE(contentOf(path), QByteArray("first"));
        // Only "file" remains: neither the refused commits nor the dropped replacement left a
        // temporary.
        QCOMPARE(QDir(scratch->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("file")});
        // Where nothing stands, a NoReplace replacement commits normally.
        FileReplacement fresh(at(QStringLiteral("fresh")), 0666, FileReplacement::NoReplace);
        QVERIFY(fresh.open());
        QVERIFY(fresh.write("made"));
        QVERIFY(fresh.commit());
        QCOMPARE(contentOf(at(QStringLiteral("fresh"))), QByteArray("made"));
    }

    // Two replacements go in place as a pair: when the second cannot follow,
    // the first destination holds its old file again (or nothing, as before)
    // and no temporary stays; otherwise both hold the new bytes.
    void replacementPair_data()
    {
        // firstPlanted is what stands at the first name; secondExists puts "old second" (mode
        // 0600) at the second.
        QTest::addColumn<int>("firstPlanted");
        QTest::addColumn<bool>("secondExists");
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("expectedErrno");
        // Both destinations are created.
        QTest::newRow("both new") << int(Nothing) << false << int(PairFine) << 0;
        QTest::newRow("both replaced") << int(RegularFile) << true << int(PairFine) << 0;
        QTest::newRow("first new, second replaced") << int(Nothing) << true << int(PairFine) << 0;
        // A link at the first name is replaced by a regular file.
        QTest::newRow("link at the first name replaced") << int(LinkToFile) << false << int(PairFine) << 0;
        // The second commit fails, so the first must be given its old file back.
        QTest::newRow("second temporary gone, first replaced") << int(RegularFile) << true << int(SecondTemporaryGone) << ENOENT;
        QTest::newRow("second temporary gone, first new") << int(Nothing) << false << int(SecondTemporaryGone) << ENOENT;
        QTest::newRow("second temporary gone, link at the first name") << int(LinkToFile) << true << int(SecondTemporaryGone) << ENOENT;
        // The folder made at the second name stays.
        QTest::newRow("folder made at the second name") << int(RegularFile) << false << int(FolderAtSecond) << EISDIR;
        // commitBoth refuses a replacement that was never opened.
        QTest::newRow("second never opened") << int(RegularFile) << true << int(SecondNeverOpened) << EBADF;
    }

    void replacementPair()
    {
        QFETCH(int, firstPlanted);
        QFETCH(bool, secondExists);
        QFETCH(int, fault);
        QFETCH(int, expectedErrno);
        // Undoing the first commit when a file already stood there needs an atomic exchange of
        // names; the probe finds out whether this file system has one.
        if (firstPlanted != Nothing && fault == SecondTemporaryGone) {
            // Only a file system that exchanges names can give the first its old file back.
            QVERIFY(writeFile(at(QStringLiteral("probe1")), "1") && writeFile(at(QStringLiteral("probe2")), "2"));
            // Exchanges two probe files with RENAME_EXCHANGE; success means the first destination
            // can be given its old file back.
            const bool exchanges = ::renameat2(AT_FDCWD, native(at(QStringLiteral("probe1"))).constData(), AT_FDCWD,
                                               native(at(QStringLiteral("probe2"))).constData(), RENAME_EXCHANGE) == 0;
            // errno is saved before the removals below can change it.
            const int why = errno;
            QVERIFY(QFile::remove(at(QStringLiteral("probe1"))) && QFile::remove(at(QStringLiteral("probe2"))));
            // Without exchange the row cannot be run here, and the reason is shown.
            if (!exchanges)
                QSKIP(qPrintable(QStringLiteral("no exchange of names here: %1").arg(errnoName(why))));
        }
        const QString first = at(QStringLiteral("first"));
        const QString second = at(QStringLiteral("second"));
        QVERIFY(plant(Planted(firstPlanted), first));
        // A distinct mode 0640 on the old first file shows whether the replacement keeps it.
        if (firstPlanted == RegularFile)
            QCOMPARE(::chmod(native(first).constData(), 0640), 0);
        if (secondExists)
            QVERIFY(writeFile(second, "old second", 0600));
        // Entries of the scratch folder, sorted by name, including hidden and system entries.
        const auto entries = [&]() {
            return QDir(scratch->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
        };
        QStringList before = entries();

        // Both are built before either is opened.
        FileReplacement one(first);
        FileReplacement two(second);
        QVERIFY(one.open());
        QVERIFY(one.write("new first"));
        // In the SecondNeverOpened row the second object stays unopened.
        if (fault != SecondNeverOpened) {
            QVERIFY(two.open());
            QVERIFY(two.write("new second"));
        }
        if (fault == SecondTemporaryGone)
            QVERIFY(FileServices::removeFile(two.temporaryPath()));
        if (fault == FolderAtSecond) {
            // A folder now stands at the second name, and it is expected to stay.
            QVERIFY(QDir().mkdir(second));
            before.append(QStringLiteral("second"));
            before.sort();
        }
        // Captures log lines, so the failure message can be checked.
        TestSupport::LogCapture log;
        errno = 0;
        // Commits both as a pair.
        const bool ok = FileReplacement::commitBoth(one, two, true);
        QCOMPARE(errnoName(ok ? 0 : errno), errnoName(expectedErrno));
        // What a link led to is never written.
        if (firstPlanted == LinkToFile)
            QCOMPARE(contentOf(first + QStringLiteral(".target")), QByteArray("target content"));
        // On success both names hold the new bytes, and no temporary is left.
        if (ok) {
            QStringList after = before;
            after.append(QStringLiteral("first"));
            after.append(QStringLiteral("second"));
            // "first" or "second" may already be in the list; duplicates are dropped before
            // sorting.
            after.removeDuplicates();
            after.sort();
            QCOMPARE(entries(), after);
            QVERIFY(isRegularFile(first));
            QCOMPARE(contentOf(first), QByteArray("new first"));
            QCOMPARE(contentOf(second), QByteArray("new second"));
            const std::optional<FileStatus> facts = FileServices::status(first, FileServices::NoFollowLinks);
            QVERIFY(facts);
            // A replaced regular file keeps 0640; a new file, or one standing where a link was,
            // gets 0644.
            QCOMPARE(QString::number(facts->mode, 8), firstPlanted == RegularFile ? QStringLiteral("640") : QStringLiteral("644"));
            return;
        }
        // The logged failure names the second destination in quotes.
        QVERIFY2(log.contains(QStringLiteral("\"%1\"").arg(second)), qPrintable(log.lines().join(QLatin1Char('\n'))));
        // After a failure the folder holds exactly what it held before.
        QCOMPARE(entries(), before);
        if (firstPlanted == RegularFile)
            QCOMPARE(contentOf(first), QByteArray("old content"));
        if (firstPlanted == LinkToFile)
            QCOMPARE(QFileInfo(first).symLinkTarget(), first + QStringLiteral(".target"));
        if (secondExists)
            QCOMPARE(contentOf(second), QByteArray("old second"));
        if (fault == FolderAtSecond)
            QVERIFY(QFileInfo(second).isDir());
    }

    // Where a file system may report write errors only at close (FUSE,
    // network file systems), a commit checks the writes by closing a
    // duplicate of the descriptor: a process with no descriptor left cannot,
    // and says so instead of taking the writes for good (the destination
    // stays as it was). A local file system reports them at the write, and
    // the commit needs no descriptor to spare.
    void commitWithoutDescriptors_data()
    {
        QTest::addColumn<bool>("replacing");
        QTest::addColumn<bool>("fuse");
        QTest::newRow("new file") << false << false;
        QTest::newRow("over a file") << true << false;
        QTest::newRow("new file, FUSE") << false << true;
        QTest::newRow("over a file, FUSE") << true << true;
    }

    void commitWithoutDescriptors()
    {
#if defined(__SANITIZE_ADDRESS__)
        // Under the address sanitizer the test is skipped, for the reason given.
        QSKIP("the sanitizers' own checks open a pipe, which a process without descriptors cannot");
#endif
        // The descriptor limit and the mount belong to a child process with a 30 second limit.
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(30000);
        QFETCH(bool, replacing);
        QFETCH(bool, fuse);
        // The scratch folder, or a FUSE mount inside it in the FUSE rows.
        QString folder = scratch->path();
        bool mounted = false;
        // Unmounts when a mount was made, even when a check returns early.
        const auto unmount = qScopeGuard([&]() {
            if (mounted)
                unmountBindfs(folder);
        });
        if (fuse) {
            folder = at(QStringLiteral("fuse"));
            QVERIFY(QDir().mkdir(folder));
            QVERIFY(QDir().mkdir(at(QStringLiteral("backing"))));
            // mountBindfs returns an empty string on success, otherwise the reason, shown in the
            // skip.
            const QString why = mountBindfs(at(QStringLiteral("backing")), folder);
            if (!why.isEmpty())
                QSKIP(qPrintable(why));
            mounted = true;
        }
        const QString path = folder + QStringLiteral("/file");
        // In the replacing rows, a file with "old" stands at the destination.
        if (replacing)
            QVERIFY(writeFile(path, "old", 0644));
        FileReplacement replacement(path);
        // The temporary is opened and written while descriptors are still free.
        QVERIFY(replacement.open());
        QVERIFY(replacement.write("new"));
        // Soft and hard limit both 64.
        const rlimit low{64, 64};
        rlimit before{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &before), 0);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
        std::vector<int> spent;
        // Opens /dev/null until the table is full, so the commit has no descriptor to spare.
        for (int descriptor; (descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            spent.push_back(descriptor);
        // Only EMFILE shows that the descriptor table, and not something else, stopped the loop.
        QCOMPARE(errnoName(errno), errnoName(EMFILE));
        TestSupport::LogCapture log;
        errno = 0;
        // The commit runs with every descriptor taken.
        const bool ok = replacement.commit();
        const int code = ok ? 0 : errno;
        // Descriptors are freed before any check, so the checks and the log are not hindered.
        for (const int descriptor : spent)
            ::close(descriptor);
        ::setrlimit(RLIMIT_NOFILE, &before);
        if (!fuse) {
            // On a local file system the commit needs no spare descriptor and succeeds.
            QCOMPARE(errnoName(code), errnoName(0));
            QCOMPARE(contentOf(path), QByteArray("new"));
            return;
        }
        // On FUSE the commit reports EMFILE instead of taking the writes for good.
        QCOMPARE(errnoName(code), errnoName(EMFILE));
        // The log names the destination and the reason.
        QVERIFY2(log.hasLine(QStringLiteral("Failed to put \"%1\" in place: %2").arg(path, errnoName(EMFILE))),
                 qPrintable(log.lines().join(QLatin1Char('\n'))));
        // A replaced file keeps "old"; a new file is missing, and contentOf gives "<unreadable>"
        // for a missing file.
        QCOMPARE(contentOf(path), replacing ? QByteArray("old") : QByteArray("<unreadable>"));
        // The folder holds only the old file, or nothing, without any temporary.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                 replacing ? QStringList{QStringLiteral("file")} : QStringList());
    }

    // A disk too full for the new content leaves the old file as it was and
    // no temporary; allocating and writing report ENOSPC.
    void fullDisk()
    {
        // The mount lives in this row's child process, with a 60 second limit.
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(60000);
        if (!TestSupport::isRoot())
            QSKIP("a small tmpfs needs root to mount");
        // A private mount namespace makes the tmpfs vanish with the child.
        if (!privateMounts())
            QSKIP(qPrintable(QStringLiteral("no private mount namespace: %1").arg(errnoName(errno))));
        const QString folder = at(QStringLiteral("small"));
        QVERIFY(QDir().mkdir(folder));
        // A tmpfs of only 256 KiB, quick to fill.
        if (::mount("qs-test", native(folder).constData(), "tmpfs", 0, "size=256k") != 0)
            QSKIP(qPrintable(QStringLiteral("mount failed: %1").arg(errnoName(errno))));
        const QString path = folder + QStringLiteral("/file");
        // The old file, written before the disk fills.
        QVERIFY(writeFile(path, "old", 0640));
        // Fills the tmpfs with a filler file until a write fails with ENOSPC.
        QVERIFY(fill(folder));

        errno = 0;
        // A 64 KiB replacement cannot fit.
        QVERIFY(!FileReplacement::replaceContents(path, QByteArray(64 * 1024, 'n')));
        QCOMPARE(errnoName(errno), errnoName(ENOSPC));
        // The old file keeps its bytes.
        QCOMPARE(contentOf(path), QByteArray("old"));
        QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        // Only the file and the filler remain: the failed replacement left no temporary.
        QCOMPARE(names, (QStringList{QStringLiteral("file"), QStringLiteral("filler")}));

        // The file can still be opened in place for writing.
        FileDescriptor file(FileServices::openRegularForWriting(path));
        QVERIFY(file.isValid());
        errno = 0;
        // Setting aside 1 MiB fails with ENOSPC.
        QVERIFY(!FileDescriptor::allocate(file.get(), 0, 1 << 20));
        QCOMPARE(errnoName(errno), errnoName(ENOSPC));
        // At the end of the file, so the write below needs new blocks.
        QVERIFY(FileDescriptor::seek(file.get(), 0, SEEK_END));
        errno = 0;
        // A 64 KiB write fails with ENOSPC rather than with a short count.
        QVERIFY(!FileDescriptor::writeFully(file.get(), QByteArray(64 * 1024, 'n').constData(), 64 * 1024));
        QCOMPARE(errnoName(errno), errnoName(ENOSPC));
    }

    // In a folder that takes no new file, a replacement fails with the real
    // reason and the file stays as it was (checked as an unprivileged user).
    void readOnlyFolder()
    {
        const QString folder = at(QStringLiteral("locked"));
        QVERIFY(QDir().mkdir(folder));
        const QString path = folder + QStringLiteral("/file");
        // The file itself is writable by anyone.
        QVERIFY(writeFile(path, "old", 0666));
        // The way there is open to anyone, so that only the folder refuses.
        QCOMPARE(::chmod(native(TestSupport::Sandbox::root()).constData(), 0755), 0);
        QCOMPARE(::chmod(native(scratch->path()).constData(), 0755), 0);
        // 0555: the folder can be listed and entered but takes no new entry.
        QCOMPARE(::chmod(native(folder).constData(), 0555), 0);
        QString why;
        // Runs the lambda as an unprivileged user and returns its bytes; nullopt with why filled
        // when that cannot be done.
        const std::optional<QByteArray> out = TestSupport::runUnprivilegedBytes(
            [&]() {
                errno = 0;
                // The replacement needs a new entry in the folder, so it must fail.
                const bool replaced = FileReplacement::replaceContents(path, "new");
                QByteArray report = (replaced ? "replaced " : "refused ") + errnoName(errno).toUtf8();
                errno = 0;
                // A direct create must fail for the same reason.
                const int made = FileServices::createNewFile(folder + QStringLiteral("/other"));
                report += made >= 0 ? " created" : " not created " + errnoName(errno).toUtf8();
                // isAccessible must report the folder as not writable but the file as writable.
                report += FileServices::isAccessible(folder, FileServices::Writable) ? " writable" : " not writable";
                report += FileServices::isAccessible(path, FileServices::Writable) ? " file writable" : " file not writable";
                return report;
            },
            &why);
        ::chmod(native(folder).constData(), 0755);
        if (!out)
            QSKIP(qPrintable(why));
        // One line holds all four answers, for example "refused" plus the EACCES text, the same
        // text again, then "not writable file writable".
        QCOMPARE(QString::fromUtf8(*out), QStringLiteral("refused %1 not created %1 not writable file writable")
                                              .arg(errnoName(EACCES)));
        QCOMPARE(contentOf(path), QByteArray("old"));
        // No temporary or new file was left.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("file")});
    }

    // Status and identity with and without following the final link; a
    // FIFO is only looked at, never opened.
    void statusAndIdentity_data()
    {
        // planted is what stands at the name; follow decides whether a final link is followed.
        QTest::addColumn<int>("planted");
        QTest::addColumn<bool>("follow");
        QTest::addColumn<int>("expectedKind"); // -1: fails with ENOENT
        // sameAsTarget: whether the name and path + ".target" are the same file under the chosen
        // link policy.
        QTest::addColumn<bool>("sameAsTarget");
        QTest::newRow("regular") << int(RegularFile) << false << int(FileStatus::Regular) << false;
        QTest::newRow("link") << int(LinkToFile) << false << int(FileStatus::SymbolicLink) << false;
        // Followed, the link is the target file, so the two names are the same file.
        QTest::newRow("link, followed") << int(LinkToFile) << true << int(FileStatus::Regular) << true;
        QTest::newRow("dangling link") << int(DanglingLink) << false << int(FileStatus::SymbolicLink) << false;
        // Following a dangling link gives no status.
        QTest::newRow("dangling link, followed") << int(DanglingLink) << true << -1 << false;
        QTest::newRow("fifo") << int(Fifo) << false << int(FileStatus::Fifo) << false;
        // Followed, a link to a FIFO reports the FIFO and is the same file as its target; the FIFO
        // is never opened.
        QTest::newRow("link to fifo, followed") << int(LinkToFifo) << true << int(FileStatus::Fifo) << true;
        // The link points at /dev/null, not at path + ".target", so there is no sameness with the
        // target.
        QTest::newRow("link to device, followed") << int(LinkToDevice) << true << int(FileStatus::CharacterDevice) << false;
        QTest::newRow("folder") << int(Folder) << false << int(FileStatus::Folder) << false;
        QTest::newRow("missing") << int(Nothing) << false << -1 << false;
    }

    void statusAndIdentity()
    {
        // Runs in a child process with a 30 second limit.
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(30000);
        QFETCH(int, planted);
        QFETCH(bool, follow);
        QFETCH(int, expectedKind);
        QFETCH(bool, sameAsTarget);
        const QString path = at(QStringLiteral("file"));
        const QString target = path + QStringLiteral(".target");
        QVERIFY(plant(Planted(planted), path));
        // One policy for every call of the row.
        const FileServices::LinkPolicy links = follow ? FileServices::FollowLinks : FileServices::NoFollowLinks;
        errno = 0;
        const std::optional<FileStatus> facts = FileServices::status(path, links);
        if (expectedKind < 0) {
            QVERIFY(!facts);
            QCOMPARE(errnoName(errno), errnoName(ENOENT));
            // Without status there is no key, and sameFile is false even for a path compared with
            // itself.
            QVERIFY(FileServices::key(path, links).isNull());
            QVERIFY(!FileServices::sameFile(path, path, links));
            return;
        }
        QVERIFY(facts);
        QCOMPARE(int(facts->kind), expectedKind);
        // Every status found carries a non-null key.
        QVERIFY(!facts->key.isNull());
        // key() agrees with the key in the status.
        QCOMPARE(FileServices::key(path, links), facts->key);
        QVERIFY(FileServices::sameFile(path, path, links));
        // The target name is missing in several rows, so sameFile must also say false for those.
        QCOMPARE(FileServices::sameFile(path, target, links), sameAsTarget);
        // Status of "file" relative to an open descriptor of the scratch folder must match the
        // status by path; the temporary descriptor closes at the end of the statement.
        const std::optional<FileStatus> inFolder =
            FileServices::statusAt(FileDescriptor(FileServices::openFolder(native(scratch->path()), FileServices::NoFollowLinks)).get(),
                                   "file", links);
        QVERIFY(inFolder);
        QCOMPARE(inFolder->key, facts->key);
        QCOMPARE(int(inFolder->kind), expectedKind);
        // entryExists does not follow a final link, so even a dangling link counts.
        QCOMPARE(FileServices::entryExists(path), true);
    }

    // The facts callers need, as the kernel keeps them.
    void statusFacts()
    {
        const QString path = at(QStringLiteral("file"));
        // "twelve bytes" is 12 bytes long; mode 0604 stays as given under umask 022.
        QVERIFY(writeFile(path, "twelve bytes", 0604));
        // A second hard link makes the link count 2.
        QCOMPARE(::link(native(path).constData(), native(at(QStringLiteral("hard"))).constData()), 0);
        // Only the modification time is set; null leaves the access time alone.
        const timespec modification{1600000000, 123456789};
        QVERIFY(FileServices::setTimes(path, nullptr, &modification));
        const std::optional<FileStatus> facts = FileServices::status(path, FileServices::NoFollowLinks);
        QVERIFY(facts);
        QCOMPARE(facts->size, 12);
        QCOMPARE(QString::number(facts->mode, 8), QStringLiteral("604"));
        QCOMPARE(facts->linkCount, 2u);
        QCOMPARE(facts->owner, uint(::geteuid()));
        QCOMPARE(facts->group, uint(::getegid()));
        QCOMPARE(facts->modificationSeconds(), 1600000000);
        // Microseconds from seconds and nanoseconds: 1600000000 × 1000000 + 123456789 / 1000 =
        // 1600000000123456; the last three nanosecond digits are dropped.
        QCOMPARE(facts->modificationMicroseconds(), qint64(1600000000) * 1000000 + 123456);
        // The hard link and the original name are the same file.
        QVERIFY(FileServices::sameFile(path, at(QStringLiteral("hard"))));
        // A file and a folder are different files.
        QVERIFY(!FileServices::sameFile(path, scratch->path()));

        FileDescriptor first(FileServices::openRegularForReading(path));
        FileDescriptor second(FileServices::openRegularForReading(at(QStringLiteral("hard"))));
        FileDescriptor other(FileServices::openFolder(native(scratch->path()), FileServices::NoFollowLinks));
        QVERIFY(first.isValid() && second.isValid() && other.isValid());
        // The key from a descriptor matches the key from the path.
        QCOMPARE(FileDescriptor::key(first.get()), facts->key);
        QVERIFY(FileDescriptor::sameFile(first.get(), second.get()));
        QVERIFY(!FileDescriptor::sameFile(first.get(), other.get()));
        // An invalid descriptor is never the same as anything.
        QVERIFY(!FileDescriptor::sameFile(first.get(), -1));
    }

    // Reads, writes, positions and sizes on a descriptor, with the real
    // reason on failure.
    void descriptorCalls()
    {
        const QString path = at(QStringLiteral("file"));
        // A new file with mode 0600, then written through its descriptor.
        FileDescriptor file(FileServices::createNewFile(path, 0600));
        QVERIFY(file.isValid());
        const int fd = file.get();
        // The file holds "0123456789" and the position is 10.
        QVERIFY(FileDescriptor::writeFully(fd, "0123456789", 10));
        QCOMPARE(FileDescriptor::position(fd), std::optional<qint64>(10));
        // Writes "ab" at offset 2 without moving the position: "01ab456789".
        QVERIFY(FileDescriptor::writeFullyAt(fd, "ab", 2, 2));
        QCOMPARE(FileDescriptor::position(fd), std::optional<qint64>(10)); // positioned writes leave it
        char buffer[16] = {};
        // Four bytes from offset 1 are "1ab4".
        QCOMPARE(FileDescriptor::readAt(fd, buffer, 4, 1), 4);
        QCOMPARE(QByteArray(buffer, 4), QByteArray("1ab4"));
        // seek returns the new position, 8.
        QCOMPARE(FileDescriptor::seek(fd, 8, SEEK_SET), std::optional<qint64>(8));
        QCOMPARE(FileDescriptor::readFully(fd, buffer, sizeof buffer), 2); // short only at the end
        // At the end a read returns 0.
        QCOMPARE(FileDescriptor::read(fd, buffer, 4), 0);
        // Truncated to "01ab".
        QVERIFY(FileDescriptor::truncate(fd, 4));
        // Setting aside 4096 bytes from offset 0 grows the size to 4096.
        QVERIFY(FileDescriptor::allocate(fd, 0, 4096));
        QCOMPARE(FileDescriptor::status(fd)->size, 4096);
        // Truncated back to 3 bytes, "01a".
        QVERIFY(FileDescriptor::truncate(fd, 3));
        QVERIFY(FileDescriptor::sync(fd));
        QVERIFY(FileDescriptor::setMode(fd, 0640));
        QCOMPARE(FileDescriptor::status(fd)->mode, 0640);
        // Sets the modification time to whole seconds through the descriptor.
        const timespec when{1500000000, 0};
        QVERIFY(FileDescriptor::setTimes(fd, nullptr, &when));
        QCOMPARE(FileDescriptor::status(fd)->modificationSeconds(), 1500000000);

        // Range copy from the middle, leaving the source's own position.
        FileDescriptor copy(FileServices::createNewFile(at(QStringLiteral("copy"))));
        QVERIFY(FileDescriptor::seek(fd, 0, SEEK_SET));
        // Copies up to 100 bytes from offset 1 of "01a": only "1a" is there, so 2 bytes.
        QCOMPARE(FileDescriptor::copyRange(fd, 1, copy.get(), 100), 2);
        // The copy read at its own offset and left the source position at 0.
        QCOMPARE(FileDescriptor::position(fd), std::optional<qint64>(0));
        QVERIFY(file.close());
        QVERIFY(copy.close());
        QCOMPARE(contentOf(at(QStringLiteral("copy"))), QByteArray("1a"));

        // The real reasons.
        FileDescriptor reading(FileServices::openRegularForReading(path));
        errno = 0;
        // The descriptor was opened only for reading, so writing fails with EBADF.
        QVERIFY(!FileDescriptor::writeFully(reading.get(), "x", 1));
        QCOMPARE(errnoName(errno), errnoName(EBADF));
        int pipeEnds[2];
        QCOMPARE(::pipe(pipeEnds), 0);
        FileDescriptor pipeIn(pipeEnds[0]);
        FileDescriptor pipeOut(pipeEnds[1]);
        errno = 0;
        // A pipe has no position: ESPIPE.
        QVERIFY(!FileDescriptor::seek(pipeIn.get(), 0, SEEK_SET));
        QCOMPARE(errnoName(errno), errnoName(ESPIPE));
        errno = 0;
        // A negative length is refused with EINVAL.
        QVERIFY(!FileDescriptor::truncate(reading.get(), -1));
        QCOMPARE(errnoName(errno), errnoName(EINVAL));
        errno = 0;
        // Status of -1 fails with EBADF.
        QVERIFY(!FileDescriptor::status(-1));
        QCOMPARE(errnoName(errno), errnoName(EBADF));
        // release hands out the descriptor and leaves the object empty; it is then closed by hand.
        const int released = reading.release();
        QVERIFY(!reading.isValid());
        QVERIFY(FileDescriptor::close(released));
    }

    // Link targets come back byte for byte, also long ones and ones that
    // are not UTF-8; a plain file is not a link.
    void readLink_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::newRow("short") << QByteArray("elsewhere");
        // Bytes that are not valid UTF-8, which a conversion to QString would alter.
        QTest::newRow("not UTF-8") << QByteArray("caf\xe9/\xff");
        // 1000 bytes, longer than a small first read buffer.
        QTest::newRow("long") << QByteArray(1000, 'x');
    }

    void readLink()
    {
        QFETCH(QByteArray, target);
        const QByteArray link = native(at(QStringLiteral("link")));
        QCOMPARE(::symlink(target.constData(), link.constData()), 0);
        // Read back by path and then relative to an open folder, byte for byte.
        QCOMPARE(FileServices::readLink(link), std::optional<QByteArray>(target));
        FileDescriptor folder(FileServices::openFolder(native(scratch->path()), FileServices::NoFollowLinks));
        QCOMPARE(FileServices::readLinkAt(folder.get(), "link"), std::optional<QByteArray>(target));
        QVERIFY(writeFile(at(QStringLiteral("plain")), "x"));
        errno = 0;
        // readLink on a file that is not a link fails with EINVAL.
        QVERIFY(!FileServices::readLink(native(at(QStringLiteral("plain")))));
        QCOMPARE(errnoName(errno), errnoName(EINVAL));
    }

    // Removing takes the link itself, never what it points to, and never a
    // folder; a folder is opened through a link only when asked.
    void removeAndFolders()
    {
        const QString target = at(QStringLiteral("target"));
        const QString link = at(QStringLiteral("link"));
        QVERIFY(writeFile(target, "kept"));
        QVERIFY(makeLink(target, link));
        // Removing the link leaves the file it points to.
        QVERIFY(FileServices::removeFile(link));
        QCOMPARE(contentOf(target), QByteArray("kept"));
        QVERIFY(!FileServices::entryExists(link));

        const QByteArray folder = native(at(QStringLiteral("folder")));
        QVERIFY(FileServices::makeFolder(folder, 0700));
        errno = 0;
        // A second makeFolder at the same name fails with EEXIST.
        QVERIFY(!FileServices::makeFolder(folder));
        QCOMPARE(errnoName(errno), errnoName(EEXIST));
        // 0700 has no bits masked by umask 022, so it stays as requested.
        QCOMPARE(FileServices::status(QFile::decodeName(folder), FileServices::NoFollowLinks)->mode, 0700);
        errno = 0;
        // removeFile does not remove a folder: EISDIR.
        QVERIFY(!FileServices::removeFile(QFile::decodeName(folder)));
        QCOMPARE(errnoName(errno), errnoName(EISDIR));

        const QByteArray folderLink = native(at(QStringLiteral("folderLink")));
        QCOMPARE(::symlink(folder.constData(), folderLink.constData()), 0);
        errno = 0;
        // Without following, a link to a folder cannot be opened as a folder: ENOTDIR.
        QVERIFY(FileDescriptor(FileServices::openFolder(folderLink, FileServices::NoFollowLinks)).get() < 0);
        QCOMPARE(errnoName(errno), errnoName(ENOTDIR));
        // With FollowLinks the same link opens the real folder.
        FileDescriptor through(FileServices::openFolder(folderLink, FileServices::FollowLinks));
        QVERIFY(through.isValid());
        QVERIFY(writeFile(QFile::decodeName(folder) + QStringLiteral("/inside"), "x"));
        // Removal relative to the folder opened through the link acts inside the real folder.
        QVERIFY(FileServices::removeFileAt(through.get(), "inside"));
        QVERIFY(!FileServices::entryExists(QFile::decodeName(folder) + QStringLiteral("/inside")));
        errno = 0;
        // A regular file is not opened as a folder: ENOTDIR.
        QVERIFY(FileServices::openFolder(native(target), FileServices::NoFollowLinks) < 0);
        QCOMPARE(errnoName(errno), errnoName(ENOTDIR));
    }

    // Status by the bytes of a path: a name that is not valid UTF-8 (which
    // no QString path can name again) is found, through a link too; an
    // empty path or one holding a NUL byte names nothing.
    void nativeStatus_data()
    {
        // name is relative to the scratch folder; an empty name passes an empty path.
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("follow");
        QTest::addColumn<int>("expectedKind"); // -1: fails with expectedError
        QTest::addColumn<int>("expectedError");
        // A folder whose name is not valid UTF-8.
        QTest::newRow("folder not UTF-8") << QByteArray("sub\xff") << false << int(FileStatus::Folder) << 0;
        QTest::newRow("file below it") << QByteArray("sub\xff/a\xfe") << false << int(FileStatus::Regular) << 0;
        QTest::newRow("link") << QByteArray("l\xfd") << false << int(FileStatus::SymbolicLink) << 0;
        // Followed, the link reaches the folder.
        QTest::newRow("link, followed") << QByteArray("l\xfd") << true << int(FileStatus::Folder) << 0;
        // The link points at "gone", which never exists.
        QTest::newRow("dangling link, followed") << QByteArray("gone\xfd") << true << -1 << ENOENT;
        QTest::newRow("fifo") << QByteArray("pipe\xfc") << true << int(FileStatus::Fifo) << 0;
        QTest::newRow("missing") << QByteArray("none\xff") << false << -1 << ENOENT;
        // An empty path names nothing: ENOENT.
        QTest::newRow("empty") << QByteArray() << false << -1 << ENOENT;
        // Eight bytes with a NUL inside; the bytes before it name the folder made below, so only a
        // check of the whole array gives EINVAL.
        QTest::newRow("NUL inside") << QByteArray("sub\xff\0/a\xfe", 8) << false << -1 << EINVAL;
    }

    void nativeStatus()
    {
        // Runs in a child process with a 30 second limit.
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(30000);
        QFETCH(QByteArray, name);
        QFETCH(bool, follow);
        QFETCH(int, expectedKind);
        QFETCH(int, expectedError);
        // Raw bytes of the scratch folder, with names appended as bytes and never converted.
        const QByteArray root = native(scratch->path()) + '/';
        QCOMPARE(::mkdir(root + "sub\xff", 0755), 0);
        // A file inside the non-UTF-8 folder, created and closed at once.
        const int file = ::open(root + "sub\xff/a\xfe", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        QVERIFY(file >= 0);
        ::close(file);
        // A relative link to the folder beside it.
        QCOMPARE(::symlink("sub\xff", root + "l\xfd"), 0);
        QCOMPARE(::symlink("gone", root + "gone\xfd"), 0);
        QCOMPARE(::mkfifo(root + "pipe\xfc", 0600), 0);

        // The empty row keeps the path empty instead of naming the scratch folder.
        const QByteArray path = name.isEmpty() ? QByteArray() : root + name;
        const FileServices::LinkPolicy links = follow ? FileServices::FollowLinks : FileServices::NoFollowLinks;
        errno = 0;
        const std::optional<FileStatus> facts = FileServices::nativeStatus(path, links);
        if (expectedKind < 0) {
            QVERIFY(!facts);
            QCOMPARE(errnoName(errno), errnoName(expectedError));
            return;
        }
        QVERIFY(facts);
        QCOMPARE(int(facts->kind), expectedKind);
        struct stat info;
        // The key is checked against the raw stat or lstat of the same bytes.
        QCOMPARE((follow ? ::stat(path.constData(), &info) : ::lstat(path.constData(), &info)), 0);
        QCOMPARE(facts->key, (FileKey{quint64(info.st_dev), quint64(info.st_ino)}));
        // The same name through a QString is another name.
        QVERIFY(!FileServices::status(QFile::decodeName(path), links));
    }

    // A copy over an existing file on a volume without a free inode, where
    // no temporary can be made beside it, writes into the file itself once
    // the room is set aside: same inode, its own mode, the new bytes; with
    // no room either it fails and the file keeps its old bytes.
    void copyOnVolumeWithoutFreeInodes_data()
    {
        // byEntry copies through copyFileAt with open folder descriptors instead of copyFile with
        // paths.
        QTest::addColumn<bool>("byEntry"); // copyFileAt instead of copyFile
        // noRoom fills the volume's space as well, before the inodes run out.
        QTest::addColumn<bool>("noRoom");
        QTest::newRow("copyFile") << false << false;
        QTest::newRow("copyFile, no room for the bytes") << false << true;
        QTest::newRow("copyFileAt") << true << false;
        QTest::newRow("copyFileAt, no room for the bytes") << true << true;
    }

    void copyOnVolumeWithoutFreeInodes()
    {
        // The mount lives in this row's child process, with a 60 second limit.
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(60000);
        QFETCH(bool, byEntry);
        QFETCH(bool, noRoom);
        if (!TestSupport::isRoot())
            QSKIP("a small tmpfs needs root to mount");
        if (!privateMounts())
            QSKIP(qPrintable(QStringLiteral("no private mount namespace: %1").arg(errnoName(errno))));
        const QString folder = at(QStringLiteral("small"));
        QVERIFY(QDir().mkdir(folder));
        // 256 KiB of space but only 8 inodes.
        if (::mount("qs-test", native(folder).constData(), "tmpfs", 0, "size=256k,nr_inodes=8") != 0)
            QSKIP(qPrintable(QStringLiteral("mount failed: %1").arg(errnoName(errno))));
        const QString sources = at(QStringLiteral("sources"));
        QVERIFY(QDir().mkdir(sources));
        const QString source = sources + QStringLiteral("/file");
        // 40 KiB plus a 13-byte prefix, so the copied bytes can be told apart from the old ones.
        QByteArray content(40 * 1024, 'n');
        content.prepend("the new bytes");
        // The source has mode 0604; the destination must keep its own 0640.
        QVERIFY(writeFile(source, content, 0604));
        const QString path = folder + QStringLiteral("/file");
        QVERIFY(writeFile(path, "old content", 0640));
        // The destination's identity before the copy, to show the copy wrote into the same inode.
        const FileKey before = FileServices::key(path, FileServices::NoFollowLinks);
        // Fills the space first, so even the in-place write has no room.
        if (noRoom)
            QVERIFY(fill(folder));
        // Every inode taken.
        int taken = 0;
        // Creates files until creation fails; each descriptor closes at once, but the file keeps
        // its inode.
        for (;; ++taken) {
            errno = 0;
            FileDescriptor made(FileServices::createNewFile(folder + QStringLiteral("/inode%1").arg(taken)));
            if (!made.isValid())
                break;
        }
        // ENOSPC shows the inodes, not something else, ran out.
        QCOMPARE(errnoName(errno), errnoName(ENOSPC));
        // The entries after filling; the copy must add none.
        const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

        errno = 0;
        bool ok = false;
        if (byEntry) {
            FileDescriptor from(FileServices::openFolder(native(sources), FileServices::NoFollowLinks));
            FileDescriptor to(FileServices::openFolder(native(folder), FileServices::NoFollowLinks));
            QVERIFY(from.isValid() && to.isValid());
            // Copies the entry "file" from the sources folder to the same name in the small
            // folder.
            ok = FileServices::copyFileAt(from.get(), "file", to.get());
        } else {
            ok = FileServices::copyFile(source, path);
        }
        const int code = ok ? 0 : errno;
        // With room the copy succeeds in place; without room it reports ENOSPC.
        QCOMPARE(errnoName(code), errnoName(noRoom ? ENOSPC : 0));
        QCOMPARE(contentOf(path), noRoom ? QByteArray("old content") : content);
        // The same inode either way: the file was written in place, never replaced.
        QCOMPARE(FileServices::key(path, FileServices::NoFollowLinks), before);
        const std::optional<FileStatus> facts = FileServices::status(path, FileServices::NoFollowLinks);
        QVERIFY(facts);
        // The destination keeps 0640, not the source's 0604.
        QCOMPARE(QString::number(facts->mode, 8), QStringLiteral("640"));
        QCOMPARE(facts->linkCount, 1u);
        // No temporary or other entry was left.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), names);
    }

    // A range copy falls back to reading and writing where the kernel copy
    // refuses the destination (one opened for appending, a pipe), and
    // still reports the real reason when the source cannot be read.
    void copyRange_data()
    {
        // destination picks the target: a file, a file opened for appending, a pipe, or a
        // write-only source.
        QTest::addColumn<QString>("destination");
        // Six bytes from offset 2 of "0123456789" are "234567".
        QTest::addColumn<qint64>("expectedCount"); // -1: fails with EBADF
        QTest::addColumn<QByteArray>("expectedContent");
        QTest::newRow("file") << QStringLiteral("file") << qint64(6) << QByteArray("234567");
        // The kernel copy refuses a destination opened with O_APPEND, so the fallback appends
        // after "head:".
        QTest::newRow("file opened for appending") << QStringLiteral("append") << qint64(6) << QByteArray("head:234567");
        // A pipe as destination also goes through the fallback.
        QTest::newRow("pipe") << QStringLiteral("pipe") << qint64(6) << QByteArray("234567");
        // A source opened only for writing cannot be read: EBADF and -1.
        QTest::newRow("source not open for reading") << QStringLiteral("write-only source") << qint64(-1) << QByteArray();
    }

    void copyRange()
    {
        QFETCH(QString, destination);
        QFETCH(qint64, expectedCount);
        QFETCH(QByteArray, expectedContent);
        const QString sourcePath = at(QStringLiteral("source"));
        QVERIFY(writeFile(sourcePath, "0123456789"));
        // The write-only row opens the source for writing instead.
        FileDescriptor source(destination == QLatin1String("write-only source")
                                  ? FileServices::openRegularForWriting(sourcePath)
                                  : FileServices::openRegularForReading(sourcePath));
        QVERIFY(source.isValid());
        const QString targetPath = at(QStringLiteral("target"));
        // The append row starts the target with "head:"; the others start it empty.
        QVERIFY(writeFile(targetPath, destination == QLatin1String("append") ? "head:" : ""));
        FileDescriptor target;
        FileDescriptor pipeIn;
        if (destination == QLatin1String("pipe")) {
            int ends[2];
            QCOMPARE(::pipe2(ends, O_CLOEXEC), 0);
            // The read end is kept to collect the copied bytes.
            pipeIn = FileDescriptor(ends[0]);
            target = FileDescriptor(ends[1]);
        } else {
            target = FileDescriptor(FileServices::openDescriptor(
                targetPath, FileServices::WriteOnly | (destination == QLatin1String("append") ? FileServices::Append : 0)));
        }
        QVERIFY(target.isValid());

        errno = 0;
        // Copies 6 bytes starting at offset 2 of the source.
        const qint64 copied = FileDescriptor::copyRange(source.get(), 2, target.get(), 6);
        const int code = copied < 0 ? errno : 0;
        QCOMPARE(errnoName(code), errnoName(expectedCount < 0 ? EBADF : 0));
        QCOMPARE(copied, expectedCount);
        // The source position stays at 0 in every row, including the failing one.
        QCOMPARE(FileDescriptor::position(source.get()), std::optional<qint64>(0));
        // Closing the write end lets readFully on the pipe see end of file.
        QVERIFY(target.close());
        if (pipeIn.isValid()) {
            char buffer[16];
            const qint64 got = FileDescriptor::readFully(pipeIn.get(), buffer, sizeof buffer);
            // qMax turns a failed read into an empty array.
            QCOMPARE(QByteArray(buffer, int(qMax<qint64>(got, 0))), expectedContent);
        } else {
            QCOMPARE(contentOf(targetPath), expectedContent);
        }
    }

    // The calls by entry name refuse a name holding a NUL (the kernel would
    // act on the text before it) and an empty one, and make nothing.
    void namesAtThatNameNoFile_data()
    {
        // call names the function under test; name is the entry name passed to it.
        QTest::addColumn<QString>("call");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("expectedErrno");
        // Three bytes with a NUL in the middle; the kernel would take only the text before it.
        const QByteArray fileName("a\0b", 3);
        const QByteArray linkName("l\0b", 3);
        QTest::newRow("copyFileAt, NUL inside") << QStringLiteral("copyFileAt") << fileName << EINVAL;
        QTest::newRow("copySymlinkAt, NUL inside") << QStringLiteral("copySymlinkAt") << linkName << EINVAL;
        QTest::newRow("makeFolderAt, NUL inside") << QStringLiteral("makeFolderAt") << fileName << EINVAL;
        // An empty name is refused with ENOENT.
        QTest::newRow("copyFileAt, empty") << QStringLiteral("copyFileAt") << QByteArray() << ENOENT;
        QTest::newRow("copySymlinkAt, empty") << QStringLiteral("copySymlinkAt") << QByteArray() << ENOENT;
        QTest::newRow("makeFolderAt, empty") << QStringLiteral("makeFolderAt") << QByteArray() << ENOENT;
    }

    void namesAtThatNameNoFile()
    {
        QFETCH(QString, call);
        QFETCH(QByteArray, name);
        QFETCH(int, expectedErrno);
        // "a" and "l" are what the kernel would take for the names.
        const QString from = at(QStringLiteral("from"));
        const QString to = at(QStringLiteral("to"));
        QVERIFY(QDir().mkdir(from));
        QVERIFY(QDir().mkdir(to));
        QVERIFY(writeFile(from + QStringLiteral("/a"), "keep"));
        // "l" is a relative link to "a", the two names the kernel would act on.
        QVERIFY(makeLink(QStringLiteral("a"), from + QStringLiteral("/l")));
        FileDescriptor source(FileServices::openFolder(native(from), FileServices::NoFollowLinks));
        FileDescriptor destination(FileServices::openFolder(native(to), FileServices::NoFollowLinks));
        QVERIFY(source.isValid() && destination.isValid());

        errno = 0;
        bool failed = false;
        if (call == QLatin1String("copyFileAt")) {
            failed = !FileServices::copyFileAt(source.get(), name, destination.get());
        } else if (call == QLatin1String("copySymlinkAt")) {
            failed = !FileServices::copySymlinkAt(source.get(), name, destination.get());
        } else {
            // makeFolderAt returns a descriptor of the folder it made; an invalid one means
            // failure.
            FileDescriptor made(FileServices::makeFolderAt(destination.get(), name));
            failed = !made.isValid();
        }
        const int code = failed ? errno : 0;
        QCOMPARE(errnoName(code), errnoName(expectedErrno));
        // The destination folder must stay empty whatever the call was.
        QCOMPARE(QDir(to).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System), QStringList());
    }

    // A negative count is refused with EINVAL by every read and write, never
    // a failure without a reason or a claim that the end was reached.
    void negativeCounts_data()
    {
        QTest::addColumn<QString>("call");
        QTest::newRow("read") << QStringLiteral("read");
        QTest::newRow("readFully") << QStringLiteral("readFully");
        QTest::newRow("readAt") << QStringLiteral("readAt");
        QTest::newRow("write") << QStringLiteral("write");
        QTest::newRow("writeFully") << QStringLiteral("writeFully");
        QTest::newRow("writeFullyAt") << QStringLiteral("writeFullyAt");
    }

    void negativeCounts()
    {
        QFETCH(QString, call);
        const QString path = at(QStringLiteral("file"));
        QVERIFY(writeFile(path, "content"));
        // Opened for reading and writing, so only the count can be at fault.
        FileDescriptor file(FileServices::openDescriptor(path, FileServices::ReadWrite));
        QVERIFY(file.isValid());
        char buffer[16] = {};
        errno = 0;
        bool failed = false;
        if (call == QLatin1String("read"))
            failed = FileDescriptor::read(file.get(), buffer, -1) == -1;
        else if (call == QLatin1String("readFully"))
            failed = FileDescriptor::readFully(file.get(), buffer, -1) == -1;
        else if (call == QLatin1String("readAt"))
            failed = FileDescriptor::readAt(file.get(), buffer, -1, 0) == -1;
        else if (call == QLatin1String("write"))
            failed = FileDescriptor::write(file.get(), "x", -1) == -1;
        else if (call == QLatin1String("writeFully"))
            failed = !FileDescriptor::writeFully(file.get(), "x", -1);
        else
            failed = !FileDescriptor::writeFullyAt(file.get(), "x", -1, 0);
        // errno is read before QVERIFY can change it.
        const int code = errno;
        QVERIFY(failed);
        QCOMPARE(errnoName(code), errnoName(EINVAL));
        // The position is still 0, so nothing was read or written.
        QCOMPARE(FileDescriptor::position(file.get()), std::optional<qint64>(0));
        QVERIFY(file.close());
        // The file keeps "content".
        QCOMPARE(contentOf(path), QByteArray("content"));
    }

    // Seeks in an archive opened for reading: minizip hands over offsets
    // read from the archive, so any value must give a position or a refusal,
    // and a refused seek leaves the position where it was.
    void zipReadingSeeks_data()
    {
        // origin takes the minizip seek constants, or an unknown value.
        QTest::addColumn<int>("origin");
        QTest::addColumn<quint64>("offset");
        QTest::addColumn<qint64>("expected"); // -1: refused

        // The largest signed 64-bit value, used as an offset that overflows any position it is
        // added to.
        const quint64 huge = quint64(std::numeric_limits<qint64>::max());
        // Every row starts at position 4 of the 10-byte archive "0123456789".
        QTest::newRow("set") << ZLIB_FILEFUNC_SEEK_SET << quint64(2) << qint64(2);
        // 4 + 3 gives 7.
        QTest::newRow("forward") << ZLIB_FILEFUNC_SEEK_CUR << quint64(3) << qint64(7);
        // quint64(-2) is taken as signed: 10 − 2 gives 8.
        QTest::newRow("back from the end") << ZLIB_FILEFUNC_SEEK_END << quint64(-2) << qint64(8);
        // 10 − 11 would be −1, before the start, so it is refused.
        QTest::newRow("before the start") << ZLIB_FILEFUNC_SEEK_END << quint64(-11) << qint64(-1);
        // 4 plus the largest signed value overflows and is refused.
        QTest::newRow("largest forward") << ZLIB_FILEFUNC_SEEK_CUR << huge << qint64(-1);
        // 10 plus the largest signed value overflows and is refused.
        QTest::newRow("largest from the end") << ZLIB_FILEFUNC_SEEK_END << huge << qint64(-1);
        // All bits set is −1 as a signed value: 4 − 1 gives 3.
        QTest::newRow("unsigned largest") << ZLIB_FILEFUNC_SEEK_CUR << ~quint64(0) << qint64(3);
        // 7 is no known origin and is refused.
        QTest::newRow("unknown origin") << 7 << quint64(1) << qint64(-1);
    }

    void zipReadingSeeks()
    {
        QFETCH(int, origin);
        QFETCH(quint64, offset);
        QFETCH(qint64, expected);
        const QString path = at(QStringLiteral("archive"));
        QVERIFY(writeFile(path, "0123456789"));
        zlib_filefunc64_def functions;
        // Fills the table of file functions minizip uses to reach files.
        fillZipFileFunctions(&functions);
        const QByteArray name = QFile::encodeName(path);
        void* archive = functions.zopen64_file(functions.opaque, name.constData(), ZLIB_FILEFUNC_MODE_READ);
        QVERIFY(archive);
        // The archive is closed whatever the outcome of the checks.
        const auto closer = qScopeGuard([&]() { functions.zclose_file(functions.opaque, archive); });
        // Starts from position 4, so a refused seek shows it stayed at 4.
        QCOMPARE(functions.zseek64_file(functions.opaque, archive, 4, ZLIB_FILEFUNC_SEEK_SET), 0L);
        const long result = functions.zseek64_file(functions.opaque, archive, offset, origin);
        QCOMPARE(result, expected < 0 ? -1L : 0L);
        const qint64 position = qint64(functions.ztell64_file(functions.opaque, archive));
        // Refused seeks leave 4; others give the expected position.
        QCOMPARE(position, expected < 0 ? qint64(4) : expected);
        char byte = 0;
        // Where the position falls inside the file, the byte read there is its digit: at 7 it is
        // '7'.
        if (expected >= 0 && expected < 10) {
            QCOMPARE(functions.zread_file(functions.opaque, archive, &byte, 1), 1UL);
            QCOMPARE(byte, char('0' + expected));
        }
    }

    // Writers killed at random moments: the file holds its old content or
    // the new, never a part, a writer that was not killed put its content
    // in place, and once a later writer has run, nothing but the file is
    // left in its folder.
    void killedWriters_data()
    {
        // writer is a KilledWriter value; overFile puts old content at the name first, otherwise
        // the file starts missing.
        QTest::addColumn<int>("writer");
        QTest::addColumn<bool>("overFile"); // else a new file
        QTest::newRow("replacement") << int(ReplacementByPath) << true;
        QTest::newRow("replacement, new file") << int(ReplacementByPath) << false;
        QTest::newRow("replacement in a held folder") << int(ReplacementInHeldFolder) << true;
        QTest::newRow("two replacements at once") << int(TwoReplacementsAtOnce) << true;
        QTest::newRow("copy over a file") << int(CopyOverFile) << true;
        // A copy to a missing destination.
        QTest::newRow("copy to a new file") << int(CopyOverFile) << false;
        QTest::newRow("copy in chunks over a file") << int(CopyInChunks) << true;
    }

    void killedWriters()
    {
        QFETCH(int, writer);
        QFETCH(bool, overFile);
        const QString folder = at(QStringLiteral("kept"));
        QVERIFY(QDir().mkdir(folder));
        const QString path = folder + QStringLiteral("/file");
        const QString source = at(QStringLiteral("source"));
        // 1 MiB of old content; 4 MiB of new, stamped with a letter at each 4 KiB block so a mix
        // of writes differs from both.
        QByteArray oldContent(1 << 20, 'o');
        QByteArray newContent(4 << 20, 'n');
        for (int i = 0; i < newContent.size(); i += 4096)
            newContent[i] = char('a' + (i / 4096) % 26);
        // The source for the copy writers holds the new content with mode 0640.
        QVERIFY(writeFile(source, newContent, 0640));
        // The two-at-once row starts two writers each round; the others start one.
        const int writers = writer == TwoReplacementsAtOnce ? 2 : 1;

        // Runs one writer in a child and waits; true only for a clean exit with status 0.
        const auto runToEnd = [&]() {
            const pid_t child = startWriter(KilledWriter(writer), path, source, newContent);
            int status = 0;
            return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        };
        if (!overFile)
            oldContent = "<unreadable>"; // what contentOf gives for a missing file
        // Leaves the old state: rewrites the old content when the file differs, or removes the
        // file in the new-file rows.
        const auto reset = [&]() {
            if (contentOf(path) == oldContent)
                return true;
            return overFile ? writeFile(path, oldContent, 0640) : QFile::remove(path);
        };
        QVERIFY(reset());
        QElapsedTimer clock;
        clock.start();
        // One uninterrupted run, timed to scale the kill moments.
        QVERIFY(runToEnd());
        // Kills fall anywhere from the start to a little past a whole write;
        // as a write takes longer or shorter (a sync's time varies a lot),
        // the span follows, so that most kills fall within one.
        qint64 span = qMax<qint64>(clock.nsecsElapsed() / 1000 * 3 / 2, 1000);

        int interrupted = 0;
        // A hundred rounds, each with one random kill time.
        for (int round = 0; round < 100; ++round) {
            QVERIFY(reset());
            pid_t children[2] = {-1, -1};
            for (int i = 0; i < writers; ++i) {
                // The writers of a round all start before any kill.
                children[i] = startWriter(KilledWriter(writer), path, source, newContent);
                QVERIFY(children[i] > 0);
            }
            // Sleeps a random time in [0, span) microseconds.
            QThread::usleep(ulong(QRandomGenerator::global()->bounded(span)));
            // Kills every writer of the round; one that already finished is not affected.
            for (int i = 0; i < writers; ++i)
                ::kill(children[i], SIGKILL);
            bool allKilled = true;
            for (int i = 0; i < writers; ++i) {
                int status = 0;
                // Each child is reaped, so its exit status can be read.
                QCOMPARE(::waitpid(children[i], &status, 0), children[i]);
                // A death by signal counts as an interruption.
                if (WIFSIGNALED(status)) {
                    ++interrupted;
                } else {
                    allKilled = false;
                    // A writer that was not killed must have finished with status 0.
                    QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, qPrintable(QString::number(status)));
                }
            }
            // When every writer died the span grows by a tenth (30000 to 33000); otherwise it
            // shrinks to three quarters (30000 to 22500), never below 200.
            span = allKilled ? span * 11 / 10 : qMax<qint64>(span * 3 / 4, 200);
            const QByteArray now = contentOf(path);
            // Whatever the kill moment, the file holds all the old bytes or all the new.
            QVERIFY2(now == oldContent || now == newContent,
                     qPrintable(QStringLiteral("round %1: %2 bytes of neither").arg(round).arg(now.size())));
        }
        // At least 10 kills over the hundred rounds.
        QVERIFY2(interrupted >= 10, qPrintable(QStringLiteral("only %1 writers were killed").arg(interrupted)));

        // A final writer that runs to its end must clean up after the killed ones.
        QVERIFY(runToEnd());
        QCOMPARE(contentOf(path), newContent);
        const std::optional<FileStatus> facts = FileServices::status(path, FileServices::NoFollowLinks);
        QVERIFY(facts);
        // A new file made by a replacement gets 0666 less umask 022, 0644; a copy takes the
        // source's 0640, and a replaced file keeps 0640.
        QCOMPARE(QString::number(facts->mode, 8),
                 writer != CopyOverFile && !overFile ? QStringLiteral("644") : QStringLiteral("640"));
        // Only the file remains: no temporary of a killed writer survives the last run.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                 QStringList{QStringLiteral("file")});
    }

    // Writers killed at random moments, 200 times each, run as programs of
    // their own: a replacement, the safe replace through its ".tmp", the
    // support report's pair and an extraction into a folder that holds the
    // files already, on the sandbox's file system, on tmpfs and on a FUSE
    // mount without unnamed files (bindfs), with and without extended
    // attributes; there also killed at their first rename, nine times in a
    // row, where a temporary is complete and its mark matters. Every file
    // holds its old content or the new one, whole, and once a writer has
    // run to its end nothing else is left in the folder: every leftover of
    // the killed ones went with it.
    void killedPeers_data()
    {
        QTest::addColumn<QString>("writer");
        // where: empty for the sandbox's own file system, "tmpfs", "fuse", or "fuse, no
        // attributes".
        QTest::addColumn<QString>("where"); // the sandbox's own file system, tmpfs, FUSE, or FUSE without attributes
        // atRename kills the peer at its first rename instead of at a random moment.
        QTest::addColumn<bool>("atRename"); // killed at the rename instead of at random
        // Four writers, each in five places, make twenty rows.
        for (const char* writer : {"replace", "safe replace", "pair", "unzip"}) {
            const QString name = QString::fromLatin1(writer);
            QTest::addRow("%s", writer) << name << QString() << false;
            QTest::addRow("%s, tmpfs", writer) << name << QStringLiteral("tmpfs") << false;
            QTest::addRow("%s, FUSE without unnamed files", writer) << name << QStringLiteral("fuse") << false;
            QTest::addRow("%s, FUSE without attributes", writer) << name << QStringLiteral("fuse, no attributes") << false;
            QTest::addRow("%s, FUSE without attributes, at the rename", writer)
                << name << QStringLiteral("fuse, no attributes") << true;
        }
    }

    void killedPeers()
    {
        QFETCH(QString, writer);
        QFETCH(QString, where);
        QFETCH(bool, atRename);
        // Both "fuse" rows mount a FUSE file system.
        const bool fuse = where.startsWith(QLatin1String("fuse"));
        const bool withoutAttributes = where.endsWith(QLatin1String("no attributes"));
        // A tmpfs of its own, in a mount namespace that the peers share and
        // that goes with the child running this row.
        if (where == QLatin1String("tmpfs"))
            QS_RUN_IN_CHILD_WITH_TIME_LIMIT(120000);
        const QString folder = at(QStringLiteral("kept"));
        QVERIFY(QDir().mkdir(folder));
        if (where == QLatin1String("tmpfs")) {
            if (!TestSupport::isRoot())
                QSKIP("a tmpfs needs root to mount");
            if (!privateMounts())
                QSKIP(qPrintable(QStringLiteral("no private mount namespace: %1").arg(errnoName(errno))));
            // A 64 MiB tmpfs over the folder.
            if (::mount("qs-test", native(folder).constData(), "tmpfs", 0, "size=64m") != 0)
                QSKIP(qPrintable(QStringLiteral("mount failed: %1").arg(errnoName(errno))));
            struct statfs volume;
            QCOMPARE(::statfs(native(folder).constData(), &volume), 0);
            // Confirms the folder is on tmpfs rather than the file system below.
            QCOMPARE(quint64(volume.f_type), quint64(TMPFS_MAGIC));
        }
        bool mounted = false;
        const auto unmount = qScopeGuard([&]() {
            if (mounted)
                unmountBindfs(folder);
        });
        if (fuse) {
            const QString backing = at(QStringLiteral("backing"));
            QVERIFY(QDir().mkdir(backing));
            // Without attributes, bindfs is given --xattr-none.
            const QString why = mountBindfs(backing, folder,
                                            withoutAttributes ? QStringList{QStringLiteral("--xattr-none")} : QStringList());
            // An empty string means the mount worked; otherwise the row is skipped with the
            // reason.
            if (!why.isEmpty())
                QSKIP(qPrintable(why));
            mounted = true;
            if (withoutAttributes) {
                const QString probePath = folder + QStringLiteral("/probe");
                QVERIFY(writeFile(probePath, "probe"));
                errno = 0;
                // Setting an extended attribute must fail with ENOTSUP, showing the mount keeps
                // none.
                QVERIFY(::setxattr(native(probePath).constData(), "user.probe", "1", 1, 0) != 0);
                QCOMPARE(errnoName(errno), errnoName(ENOTSUP));
                QVERIFY(QFile::remove(probePath));
            }
            // An unnamed file is tried in the folder; it must fail, so the writers cannot use one
            // there.
            const int probe = ::open(native(folder).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
            if (probe >= 0)
                ::close(probe);
            // Checked after closing, so a made descriptor does not stay open.
            QVERIFY2(probe < 0, "the FUSE mount makes unnamed files");
        }

        // What each file holds before and after a writer.
        constexpr qint64 size = 128 * 1024;
        QHash<QString, QByteArray> oldContent;
        QHash<QString, QByteArray> newContent;
        QStringList arguments{writer};
        // "replace" and "safe replace" both write one file; the peer is given "replace" or "safe",
        // the path and the size.
        if (writer.endsWith(QLatin1String("replace"))) {
            oldContent.insert(QStringLiteral("file"), peerContent('o', size));
            newContent.insert(QStringLiteral("file"), peerContent('n', size));
            arguments = QStringList{writer == QLatin1String("replace") ? writer : QStringLiteral("safe")};
            arguments << folder + QStringLiteral("/file") << QString::number(size);
        } else if (writer == QLatin1String("pair")) {
            // The pair writes report.txt and report.png together; the peer is given the common
            // base path.
            oldContent.insert(QStringLiteral("report.txt"), peerContent('o', size));
            oldContent.insert(QStringLiteral("report.png"), peerContent('O', size));
            newContent.insert(QStringLiteral("report.txt"), peerContent('t', size));
            newContent.insert(QStringLiteral("report.png"), peerContent('p', size));
            arguments << folder + QStringLiteral("/report") << QString::number(size);
        } else {
            // Unzip writes six entries of 32 KiB from an archive of the new content into a folder
            // holding the old.
            const QString source = at(QStringLiteral("source"));
            QVERIFY(QDir().mkdir(source));
            QStringList files;
            for (int i = 0; i < 6; ++i) {
                const QString entry = QStringLiteral("entry%1").arg(i);
                oldContent.insert(entry, peerContent(char('A' + i), size / 4));
                newContent.insert(entry, peerContent(char('a' + i), size / 4));
                files.append(source + QLatin1Char('/') + entry);
                // The source folder holds the new bytes that go into the archive.
                QVERIFY(writeFile(files.last(), newContent.value(entry)));
            }
            const QString archive = at(QStringLiteral("entries.zip"));
            QVERIFY(CompressionTools::zip(files, QDir(source), archive));
            arguments << archive << folder;
        }
        // The names each row checks, sorted.
        QStringList names = oldContent.keys();
        names.sort();
        // Rewrites each file that does not hold its old content, with mode 0640; a write failure
        // fails the reset.
        const auto reset = [&]() {
            for (const QString& name : std::as_const(names)) {
                const QString path = folder + QLatin1Char('/') + name;
                if (contentOf(path) != oldContent.value(name) && !writeFile(path, oldContent.value(name), 0640))
                    return false;
            }
            return true;
        };
        // Runs a writer; with a span, kills it that many microseconds (at
        // random) after it said it was ready; with atRename, at its first
        // rename. Whether it was killed.
        const auto run = [&](qint64 span, bool* killed, bool killAtRename = false) {
            int output = -1;
            const pid_t child = startPeer(arguments, &output, killAtRename);
            if (child <= 0)
                return false;
            // Waits for "ready\n" before timing the kill.
            const bool ready = peerReady(output);
            // A span of 0 never kills; the peer runs to its end unless its rename filter kills it.
            if (ready && span > 0) {
                QThread::usleep(ulong(QRandomGenerator::global()->bounded(span)));
                ::kill(child, SIGKILL);
            }
            ::close(output);
            int status = 0;
            // A peer that never said it was ready fails the run even after it was reaped.
            if (::waitpid(child, &status, 0) != child || !ready)
                return false;
            *killed = WIFSIGNALED(status);
            // A killed peer counts as a good run.
            return *killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
        };

        // Once a writer has run to its end nothing but the files is left,
        // except where nothing can prove a temporary ours: on FUSE, which
        // has no unnamed files, one killed between its creation and its
        // mark stays empty, and where no attributes are kept the safe
        // replace's visible "file.tmp" names are never guessed at.
        const auto checkLeftovers = [&]() {
            // Every entry besides the checked files must be one of the two allowed leftovers.
            for (const QString& entry :
                 QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name)) {
                if (names.contains(entry))
                    continue;
                const QString path = folder + QLatin1Char('/') + entry;
                char mark[300];
                // lgetxattr does not follow a link; only whether the mark exists matters, not its
                // value.
                const bool marked = ::lgetxattr(native(path).constData(), "user.quillara.replacement", mark, sizeof mark) >= 0;
                // On FUSE with attributes an empty, unmarked file is allowed.
                const bool emptyUnmarked = fuse && !withoutAttributes && !marked && QFileInfo(path).size() == 0;
                // Without attributes, the safe replace's "file.tmp…" names are allowed to stay.
                const bool visibleName = withoutAttributes && writer == QLatin1String("safe replace")
                    && entry.startsWith(QLatin1String("file.tmp"));
                QVERIFY2(emptyUnmarked || visibleName,
                         qPrintable(QStringLiteral("%1 (%2 bytes) stayed").arg(entry).arg(QFileInfo(path).size())));
            }
            for (const QString& name : std::as_const(names))
                QVERIFY2(modeOf(folder + QLatin1Char('/') + name) == 0640, qPrintable(name));
        };

        QVERIFY(reset());
        bool killed = false;
        // Nine rounds killed at the first rename, each reset first; every peer must actually die
        // there.
        if (atRename) {
            for (int round = 0; round < 9; ++round) {
                QVERIFY(reset());
                QVERIFY2(run(0, &killed, true) && killed, qPrintable(QStringLiteral("round %1").arg(round)));
            }
            // Then a peer that runs to its end.
            QVERIFY(run(0, &killed));
            for (const QString& name : std::as_const(names))
                QCOMPARE(contentOf(folder + QLatin1Char('/') + name), newContent.value(name));
            checkLeftovers();
            return;
        }
        QElapsedTimer clock;
        clock.start();
        QVERIFY(run(0, &killed));
        // The span is one full run in microseconds, 1 ms at least.
        qint64 span = qMax<qint64>(clock.nsecsElapsed() / 1000, 1000);
        int interrupted = 0;
        // Two hundred rounds with random kill moments.
        for (int round = 0; round < 200; ++round) {
            QVERIFY(reset());
            QVERIFY2(run(span, &killed), qPrintable(QStringLiteral("round %1").arg(round)));
            interrupted += killed ? 1 : 0;
            // The span grows by a tenth after a kill and shrinks to three quarters after a
            // finished run, never below 200.
            span = killed ? span * 11 / 10 : qMax<qint64>(span * 3 / 4, 200);
            for (const QString& name : std::as_const(names)) {
                const QByteArray now = contentOf(folder + QLatin1Char('/') + name);
                // Each file holds its old or new bytes, whole.
                QVERIFY2(now == oldContent.value(name) || now == newContent.value(name),
                         qPrintable(QStringLiteral("round %1: %2 holds %3 bytes of neither").arg(round).arg(name).arg(now.size())));
            }
        }
        // At least 20 kills over the two hundred rounds.
        QVERIFY2(interrupted >= 20, qPrintable(QStringLiteral("only %1 writers were killed").arg(interrupted)));

        // A final run to its end writes every file and removes the killed peers' leftovers.
        QVERIFY(run(0, &killed));
        for (const QString& name : std::as_const(names))
            QCOMPARE(contentOf(folder + QLatin1Char('/') + name), newContent.value(name));
        checkLeftovers();
    }

    // What stands at the hidden name a replacement renames from: only what
    // a killed writer of this library left there is removed; another tool's
    // file of the same shape, a link, a FIFO, a file with another name, or
    // the name of a writer at work stay as they are, and the replacement
    // still goes through.
    void hiddenNameTaken_data()
    {
        // planted names what stands at the hidden name before the replacement.
        QTest::addColumn<QString>("planted");
        QTest::addColumn<bool>("removed");
        // A temporary left by a killed writer is the only kind removed.
        QTest::newRow("left by a killed writer") << QStringLiteral("abandoned") << true;
        QTest::newRow("another tool's file") << QStringLiteral("other tool") << false;
        // Empty and private, as a temporary of ours starts, but unmarked.
        QTest::newRow("another tool's empty private file") << QStringLiteral("empty private") << false;
        // A link at the hidden name pointing at the victim file.
        QTest::newRow("link to a file") << QStringLiteral("link") << false;
        QTest::newRow("fifo") << QStringLiteral("fifo") << false;
        // A hard link to the victim at the hidden name.
        QTest::newRow("file with another name") << QStringLiteral("hard link") << false;
        // A replacement of this process holds the hidden name while working.
        QTest::newRow("writer at work") << QStringLiteral("writer") << false;
    }

    void hiddenNameTaken()
    {
        QFETCH(QString, planted);
        QFETCH(bool, removed);
        const QString folder = at(QStringLiteral("kept"));
        QVERIFY(QDir().mkdir(folder));
        const QString path = folder + QStringLiteral("/file");
        const QString victim = at(QStringLiteral("victim"));
        QVERIFY(writeFile(path, "old"));
        QVERIFY(writeFile(victim, "victim"));
        // A writer that asks for the path gets the hidden name.
        QString hidden;
        {
            // Opened only to learn the hidden name; destroyed without a commit.
            FileReplacement probe(path);
            QVERIFY(probe.open());
            hidden = probe.temporaryPath();
        }
        // The name is known and nothing stands there after the drop.
        QVERIFY(!hidden.isEmpty());
        QVERIFY(!FileServices::entryExists(hidden));

        // Built for every row but opened only in the writer-at-work row.
        FileReplacement atWork(path);
        if (planted == QLatin1String("abandoned")) {
            // A writer that dies holding its named temporary.
            const pid_t child = ::fork();
            if (child == 0) {
                FileReplacement dying(path);
                ::_exit(dying.open() && dying.write("left behind") && dying.temporaryPath() == hidden ? 0 : 1);
            }
            int status = 0;
            QCOMPARE(::waitpid(child, &status, 0), child);
            QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            // The abandoned temporary holds what the dying writer wrote.
            QCOMPARE(contentOf(hidden), QByteArray("left behind"));
        } else if (planted == QLatin1String("other tool")) {
            // Another tool's file of the same shape, with content, at the hidden name.
            QVERIFY(writeFile(hidden, "another tool's"));
        } else if (planted == QLatin1String("empty private")) {
            // Empty and 0600, like a new temporary, but without a mark.
            QVERIFY(writeFile(hidden, QByteArray()));
            QCOMPARE(::chmod(native(hidden).constData(), 0600), 0);
        }
        if (planted == QLatin1String("link"))
            QVERIFY(makeLink(victim, hidden));
        else if (planted == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(native(hidden).constData(), 0600), 0);
        else if (planted == QLatin1String("hard link"))
            QCOMPARE(::link(native(victim).constData(), native(hidden).constData()), 0);
        else if (planted == QLatin1String("writer")) {
            // A writer at work takes the hidden name with its own temporary.
            QVERIFY(atWork.open());
            QVERIFY(atWork.write("from the writer at work"));
            QCOMPARE(atWork.temporaryPath(), hidden);
        }
        // Identity before, to show afterwards that the entry was left alone.
        const std::optional<FileStatus> before = FileServices::status(hidden, FileServices::NoFollowLinks);
        QVERIFY(before);

        // The replacement goes through in every row.
        QVERIFY(FileReplacement::replaceContents(path, "new"));
        QCOMPARE(contentOf(path), QByteArray("new"));
        // The victim is never written through a link or hard link at the hidden name.
        QCOMPARE(contentOf(victim), QByteArray("victim"));
        QStringList expected{QStringLiteral("file")};
        // Only the abandoned temporary is gone.
        if (removed) {
            QVERIFY(!FileServices::entryExists(hidden));
        } else {
            const std::optional<FileStatus> after = FileServices::status(hidden, FileServices::NoFollowLinks);
            QVERIFY(after);
            QCOMPARE(int(after->kind), int(before->kind));
            // Anything else is the same entry, same kind and same key.
            QVERIFY(after->key == before->key);
            expected.append(QFileInfo(hidden).fileName());
        }
        expected.sort();
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name),
                 expected);
        // The writer at work can still commit its own content afterwards, and no temporary is
        // left.
        if (atWork.isOpen()) {
            QVERIFY(atWork.commit(true));
            QCOMPARE(contentOf(path), QByteArray("from the writer at work"));
            QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                     QStringList{QStringLiteral("file")});
        }
    }

    // The in-place writer leaves the file ending where the new content does,
    // keeps its links, and writes nothing but a regular file that is there.
    // A replacement that may not replace never writes the file at all.
    void inPlaceWriter_data()
    {
        QTest::addColumn<QString>("there");
        // failure: the errno that open must give, 0 when the write goes through.
        QTest::addColumn<int>("failure"); // 0: written
        QTest::newRow("file with another link") << QStringLiteral("linked file") << 0;
        QTest::newRow("another user's file") << QStringLiteral("other's file") << 0;
        QTest::newRow("link") << QStringLiteral("link") << ELOOP;
        QTest::newRow("folder") << QStringLiteral("folder") << EISDIR;
        QTest::newRow("fifo") << QStringLiteral("fifo") << EINVAL;
        QTest::newRow("nothing") << QString() << ENOENT;
    }

    void inPlaceWriter()
    {
        QFETCH(QString, there);
        QFETCH(int, failure);
        const QString path = at(QStringLiteral("file"));
        const QString other = at(QStringLiteral("other"));
        // 25 bytes of old content, longer than the 4 new bytes, so the file must be cut to length.
        const QByteArray old = "old\nCONTENT THAT IS LONG\n";
        QVERIFY(writeFile(other, old, 0640));
        if (there == QLatin1String("linked file")) {
            // The file is a second name for "other", so writing in place must show under both
            // names.
            QCOMPARE(::link(native(other).constData(), native(path).constData()), 0);
        } else if (there == QLatin1String("other's file")) {
            if (!TestSupport::isRoot())
                QSKIP("giving a file away needs root");
            QVERIFY(writeFile(path, old, 0640));
            // The file belongs to uid and gid 65534.
            QCOMPARE(::chown(native(path).constData(), 65534, 65534), 0);
        } else if (there == QLatin1String("link")) {
            QVERIFY(makeLink(other, path));
        } else if (there == QLatin1String("folder")) {
            QVERIFY(QDir().mkdir(path));
        } else if (there == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(native(path).constData(), 0600), 0);
        }
        // Status before; missing in the nothing row.
        const std::optional<FileStatus> before = FileServices::status(path, FileServices::NoFollowLinks);

        InPlaceFileWriter writer(path);
        errno = 0;
        // Opens for a new content of 4 bytes.
        const bool opened = writer.open(4);
        QCOMPARE(errnoName(opened ? 0 : errno), errnoName(failure));
        if (failure != 0) {
            QCOMPARE(contentOf(other), old);
            const std::optional<FileStatus> after = FileServices::status(path, FileServices::NoFollowLinks);
            // After a refused open the name holds what it held, and nothing was created.
            QCOMPARE(bool(after), bool(before));
            if (before)
                QVERIFY(after->key == before->key);
            return;
        }
        QVERIFY(writer.write("new\n", 4));
        QVERIFY(writer.commit(true));
        // The file ends where the new content ends: exactly "new\n".
        QCOMPARE(contentOf(path), QByteArray("new\n"));
        const std::optional<FileStatus> after = FileServices::status(path, FileServices::NoFollowLinks);
        // The same inode and owner: the file was written, not replaced.
        QVERIFY(after && after->key == before->key);
        QCOMPARE(after->owner, before->owner);
        QCOMPARE(QString::number(after->mode, 8), QStringLiteral("640"));
        if (there == QLatin1String("linked file"))
            QCOMPARE(contentOf(other), QByteArray("new\n"));

        // What may not be replaced is not written either.
        QVERIFY(writeFile(path + QStringLiteral(".precious"), "precious"));
        // A second name makes the file one with links that a NoReplace commit must leave alone.
        QCOMPARE(::link(native(path + QStringLiteral(".precious")).constData(), native(at(QStringLiteral("second"))).constData()), 0);
        FileReplacement keep(path + QStringLiteral(".precious"), 0666, FileReplacement::NoReplace);
        QVERIFY(keep.open());
        QVERIFY(keep.write("NEW"));
        errno = 0;
        // The commit is refused with EEXIST.
        QVERIFY(!keep.commit());
        QCOMPARE(errnoName(errno), errnoName(EEXIST));
        // The existing file was not written either.
        QCOMPARE(contentOf(path + QStringLiteral(".precious")), QByteArray("precious"));
    }

    // The temporary's path, asked of a replacement in a held folder, leads
    // to the temporary from wherever the process stands.
    void temporaryPathInHeldFolder()
    {
        const QString folder = at(QStringLiteral("held"));
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(writeFile(folder + QStringLiteral("/file"), "old"));
        const FileDescriptor held(FileServices::openFolder(native(folder), FileServices::NoFollowLinks));
        QVERIFY(held.isValid());
        // Built from the folder descriptor, the entry name and the path.
        FileReplacement replacement(held.get(), "file", folder + QStringLiteral("/file"));
        QVERIFY(replacement.open());
        QVERIFY(replacement.write("new"));
        // A path to the temporary, not empty.
        const QString temporary = replacement.temporaryPath();
        QVERIFY(!temporary.isEmpty());
        const QString before = QDir::currentPath();
        // A different current folder shows the path does not rest on where the process stands.
        QVERIFY(QDir::setCurrent(scratch->path()));
        const QByteArray seen = contentOf(temporary);
        // The previous folder is restored before the check.
        QDir::setCurrent(before);
        QCOMPARE(seen, QByteArray("new"));
        // The commit still succeeds after the temporary was read through its path.
        QVERIFY(replacement.commit());
        QCOMPARE(contentOf(folder + QStringLiteral("/file")), QByteArray("new"));
    }

    // Another user who puts anything at every name a replacement of a file
    // in a shared sticky folder would take for its temporary (names anyone
    // can compute from the file's name) blocks nothing, with no process of
    // theirs running or with one that holds a forged mark locked: each
    // writer puts the file in place, and what they put there stays as it
    // was.
    void namesTakenByAnotherUser_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::addColumn<QString>("planted");
        for (const char* writer : {"replace", "safe replace", "copy", "unzip over a file"}) {
            // Four writers and five kinds of planted entry give twenty rows.
            for (const char* planted : {"empty file", "fifo", "folder", "link", "forged mark, locked"})
                QTest::addRow("%s, %s", writer, planted) << QString::fromLatin1(writer) << QString::fromLatin1(planted);
        }
    }

    void namesTakenByAnotherUser()
    {
        QFETCH(QString, writer);
        QFETCH(QString, planted);
        if (!TestSupport::isRoot())
            QSKIP("planting as another user needs root");
        const QString folder = at(QStringLiteral("shared"));
        QVERIFY(QDir().mkdir(folder));
        QCOMPARE(::chmod(native(TestSupport::Sandbox::root()).constData(), 0755), 0);
        QCOMPARE(::chmod(native(scratch->path()).constData(), 0755), 0);
        // 01777: anyone may create entries, but the sticky bit keeps others from removing or
        // renaming them.
        QCOMPARE(::chmod(native(folder).constData(), 01777), 0);
        const QString path = folder + QStringLiteral("/file");
        QVERIFY(writeFile(path, "old", 0644));

        // The names: the hidden ones that writers at work take one by one,
        // and the safe replace's.
        QStringList names;
        {
            // Eight replacements open at once take the first eight hidden names one by one; all
            // are destroyed at the end of the block.
            std::vector<std::unique_ptr<FileReplacement>> atWork;
            for (int i = 0; i < 8; ++i) {
                atWork.push_back(std::make_unique<FileReplacement>(path));
                QVERIFY(atWork.back()->open());
                names.append(atWork.back()->temporaryPath());
                QVERIFY(!names.last().isEmpty());
            }
        }
        // The safe replace's names: ".tmp", then ".tmp.1" to ".tmp.7", sixteen names in all.
        names.append(path + QStringLiteral(".tmp"));
        for (int i = 1; i < 8; ++i)
            names.append(path + QStringLiteral(".tmp.%1").arg(i));

        // Planted by uid 65534, which with a forged mark keeps running,
        // holding the locks, until told to go.
        int ready[2];
        // ready tells the parent the planting is done; release keeps the planter alive until its
        // write end is closed.
        int release[2];
        QCOMPARE(::pipe2(ready, O_CLOEXEC), 0);
        QCOMPARE(::pipe2(release, O_CLOEXEC), 0);
        const pid_t planter = ::fork();
        if (planter == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            // Supplementary groups, then group, then user, are dropped to 65534; the user goes
            // last, as it cannot change the others afterwards.
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(3);
            for (const QString& name : std::as_const(names)) {
                const QByteArray entry = native(name);
                bool made = false;
                if (planted == QLatin1String("fifo")) {
                    made = ::mkfifo(entry.constData(), 0600) == 0;
                } else if (planted == QLatin1String("folder")) {
                    made = ::mkdir(entry.constData(), 0700) == 0;
                } else if (planted == QLatin1String("link")) {
                    made = ::symlink("/tmp/theirs", entry.constData()) == 0;
                } else {
                    // O_EXCL refuses a name that already exists.
                    const int file = ::open(entry.constData(), O_RDWR | O_CREAT | O_EXCL, 0600);
                    made = file >= 0;
                    if (made && planted == QLatin1String("forged mark, locked")) {
                        struct stat own;
                        // The forged mark holds the file's own inode number as text.
                        const QByteArray value = QByteArray::number(qulonglong(::fstat(file, &own) == 0 ? own.st_ino : 0));
                        if (::fsetxattr(file, "user.quillara.replacement", value.constData(), size_t(value.size()), 0) != 0)
                            ::fchmod(file, 01600);
                        // An exclusive lock, held while the planter keeps its descriptors open.
                        made = ::flock(file, LOCK_EX | LOCK_NB) == 0;
                    } else if (made) {
                        ::close(file);
                    }
                }
                // Any name that could not be taken ends the planter with status 4.
                if (!made)
                    ::_exit(4);
            }
            char go = 0;
            // Signals ready, then blocks until the parent closes release, when read returns 0.
            if (::write(ready[1], "r", 1) != 1 || ::read(release[0], &go, 1) < 0)
                ::_exit(5);
            ::_exit(0);
        }
        QVERIFY(planter > 0);
        ::close(ready[1]);
        ::close(release[0]);
        // Closes the parent's ends and reaps the planter, whatever the outcome.
        const auto reap = qScopeGuard([&]() {
            ::close(release[1]);
            ::close(ready[0]);
            ::waitpid(planter, nullptr, 0);
        });
        char said = 0;
        // Waits for the planter to finish every name.
        QCOMPARE(::read(ready[0], &said, 1), ssize_t(1));
        // Except in the locked row, the planter is released at once and exits.
        if (planted != QLatin1String("forged mark, locked")) {
            ::close(release[1]);
            // Marked closed, so the guard's close of -1 does nothing.
            release[1] = -1;
        }
        QHash<QString, FileKey> before;
        for (const QString& name : std::as_const(names)) {
            const std::optional<FileStatus> facts = FileServices::status(name, FileServices::NoFollowLinks);
            // Each name is taken by uid 65534, and its key is kept.
            QVERIFY2(facts && facts->owner == 65534, qPrintable(name));
            before.insert(name, facts->key);
        }

        // A writer of ours that died with its temporary at a name no one
        // could foresee; the next writer removes what it left.
        const pid_t dying = ::fork();
        if (dying == 0) {
            // A writer of this library that dies after writing; its temporary takes a name beyond
            // the planted ones.
            FileReplacement replacement(path, 0666,
                                        writer == QLatin1String("safe replace") ? FileReplacement::SuffixedTemporary
                                                                                 : FileReplacement::NoOptions);
            ::_exit(replacement.open() && replacement.write("half") ? 0 : 6);
        }
        QVERIFY(dying > 0);
        int dyingStatus = 0;
        QCOMPARE(::waitpid(dying, &dyingStatus, 0), dying);
        QVERIFY(WIFEXITED(dyingStatus) && WEXITSTATUS(dyingStatus) == 0);
        if (writer == QLatin1String("safe replace")) {
            // For the safe replace, the folder holds the planted names, the file and the dying
            // writer's temporary.
            QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).size(),
                     names.size() + 2);
        }

        bool ok = false;
        if (writer == QLatin1String("replace")) {
            // Each writer must put "new" in place despite every foreseeable name being taken.
            ok = FileReplacement::replaceContents(path, "new");
        } else if (writer == QLatin1String("safe replace")) {
            ok = FileDirTools::writeFileViaTemporary(path, "new");
        } else {
            const QString source = at(QStringLiteral("source"));
            QVERIFY(QDir().mkdir(source));
            QVERIFY(writeFile(source + QStringLiteral("/file"), "new"));
            if (writer == QLatin1String("copy")) {
                // Copies the source file over the destination.
                ok = FileDirTools::copyFile(source + QStringLiteral("/file"), path, nullptr, false);
            } else {
                const QString archive = at(QStringLiteral("file.zip"));
                QVERIFY(CompressionTools::zip({source + QStringLiteral("/file")}, QDir(source), archive));
                // Unzips an archive holding "file" into the shared folder, over the existing file.
                ok = CompressionTools::unzip(archive, folder);
            }
        }
        // On failure the message shows the reason.
        QVERIFY2(ok, qPrintable(errnoName(errno)));
        QCOMPARE(contentOf(path), QByteArray("new"));
        QStringList expected{QStringLiteral("file")};
        for (const QString& name : std::as_const(names)) {
            const std::optional<FileStatus> facts = FileServices::status(name, FileServices::NoFollowLinks);
            // Every planted entry is the same as before, left as it was.
            QVERIFY2(facts && facts->key == before.value(name), qPrintable(name));
            expected.append(QFileInfo(name).fileName());
        }
        expected.sort();
        // Only the file and the planted names remain; the dying writer's temporary is gone.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name),
                 expected);
    }

    // Where no unnamed file can be made, or none named, the new content
    // goes through a temporary beside the file: the same result, twice in a
    // row (the first write finds out, the second knows).
    void withoutUnnamedFiles_data()
    {
        QTest::addColumn<int>("writer");
        // tmpfileErrno is what opening an unnamed file gives, 0 when it works.
        QTest::addColumn<int>("tmpfileErrno"); // what opening one gives, 0: made
        // noWayToName hides /proc and refuses linking by descriptor, so an unnamed file cannot be
        // given a name.
        QTest::addColumn<bool>("noWayToName"); // no /proc, no link by descriptor
        // EOPNOTSUPP is what a file system without unnamed files answers.
        QTest::newRow("replacement, file system without") << int(ReplacementByPath) << EOPNOTSUPP << false;
        // EISDIR is what a kernel that does not know O_TMPFILE answers, taking the open as one of
        // a folder for writing.
        QTest::newRow("replacement in a held folder, old kernel") << int(ReplacementInHeldFolder) << EISDIR << false;
        QTest::newRow("copy, file system without") << int(CopyOverFile) << EOPNOTSUPP << false;
        QTest::newRow("chunked copy, old kernel") << int(CopyInChunks) << EISDIR << false;
        QTest::newRow("replacement, no way to name") << int(ReplacementByPath) << 0 << true;
        QTest::newRow("copy, no way to name") << int(CopyOverFile) << 0 << true;
        QTest::newRow("chunked copy, no way to name") << int(CopyInChunks) << 0 << true;
        QTest::newRow("safe replace, no way to name") << int(SafeReplace) << 0 << true;
    }

    void withoutUnnamedFiles()
    {
        // The filter and mounts belong to a child process with a 30 second limit.
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(30000);
        QFETCH(int, writer);
        QFETCH(int, tmpfileErrno);
        QFETCH(bool, noWayToName);
        const QString folder = at(QStringLiteral("kept"));
        QVERIFY(QDir().mkdir(folder));
        const QString path = folder + QStringLiteral("/file");
        const QString source = at(QStringLiteral("source"));
        QVERIFY(writeFile(path, "old", 0640));
        if (noWayToName) {
            if (!TestSupport::isRoot())
                QSKIP("hiding /proc needs root (a mount namespace)");
            if (!privateMounts())
                QSKIP(qPrintable(QStringLiteral("no private mount namespace: %1").arg(errnoName(errno))));
            // A small tmpfs over /proc hides the process's descriptor links.
            if (::mount("qs-test", "/proc", "tmpfs", 0, "size=16k") != 0)
                QSKIP(qPrintable(QStringLiteral("mount over /proc failed: %1").arg(errnoName(errno))));
        }
        // The run time's own tools want /proc back before this child ends.
        const auto restore = qScopeGuard([noWayToName]() {
            if (noWayToName)
                ::umount2("/proc", MNT_DETACH);
        });
        // /proc/self/fd is really gone.
        if (noWayToName)
            QVERIFY(!QFileInfo::exists(QStringLiteral("/proc/self/fd")));
        // Filters openat with the O_TMPFILE bit and linkat with AT_EMPTY_PATH as chosen.
        if (!refuseUnnamedFiles(tmpfileErrno, noWayToName))
            QSKIP(qPrintable(QStringLiteral("no system call filter here: %1").arg(errnoName(errno))));
        errno = 0;
        // The probe must get the errno the filter gives, or succeed where no errno was set.
        const int probe = ::open(native(folder).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        QCOMPARE(errnoName(probe < 0 ? errno : 0), errnoName(tmpfileErrno));
        if (probe >= 0)
            ::close(probe);

        // Two rounds: the first write meets the refusal, the second runs knowing it.
        for (const QByteArray& newContent : {QByteArray("first new"), QByteArray("second new")}) {
            QVERIFY(writeFile(source, newContent, 0640));
            QVERIFY(writeOver(KilledWriter(writer), path, source, newContent));
            QCOMPARE(contentOf(path), newContent);
            const std::optional<FileStatus> facts = FileServices::status(path, FileServices::NoFollowLinks);
            QVERIFY(facts);
            // The file keeps its 0640 mode in both rounds.
            QCOMPARE(QString::number(facts->mode, 8), QStringLiteral("640"));
            // No temporary is left beside the file.
            QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                     QStringList{QStringLiteral("file")});
        }
    }

    // A synced replacement in a folder that may be written but not read
    // cannot sync the folder: it syncs the folder's file system instead,
    // and the debug output says so, naming the file and the reason; where
    // that sync fails too, the replacement reports the failure (checked as
    // an unprivileged user).
    void replacementSyncInUnreadableFolder_data()
    {
        // syncfsErrno, when not 0, is what every syncfs returns.
        QTest::addColumn<int>("syncfsErrno"); // 0: syncfs works
        QTest::newRow("file system synced") << 0;
        QTest::newRow("file system sync fails") << EIO;
    }

    void replacementSyncInUnreadableFolder()
    {
        QFETCH(int, syncfsErrno);
        const QString folder = at(QStringLiteral("dropbox"));
        QVERIFY(QDir().mkdir(folder));
        const QString path = folder + QStringLiteral("/file");
        QVERIFY(writeFile(path, "old", 0666));
        QCOMPARE(::chmod(native(TestSupport::Sandbox::root()).constData(), 0755), 0);
        QCOMPARE(::chmod(native(scratch->path()).constData(), 0755), 0);
        // 0333: the folder may be written and entered but not read, so it cannot be opened to
        // sync.
        QCOMPARE(::chmod(native(folder).constData(), 0333), 0);
        QString why;
        const std::optional<QByteArray> out = TestSupport::runUnprivilegedBytes(
            [&]() -> QByteArray {
                // The EIO row makes every syncfs fail; without a filter the row is skipped.
                if (syncfsErrno && !failCall(SYS_syncfs, syncfsErrno))
                    return "no system call filter here";
                TestSupport::LogCapture log;
                errno = 0;
                const bool replaced = FileReplacement::replaceContents(path, "new", true);
                // The result and reason, then whether the folder is readable, then the log lines.
                QByteArray report = (replaced ? "replaced " : "refused ") + errnoName(replaced ? 0 : errno).toUtf8();
                report += FileServices::isAccessible(folder, FileServices::Readable) ? " readable" : " not readable";
                return report + '\n' + log.lines().join(QLatin1Char('\n')).toUtf8();
            },
            &why);
        ::chmod(native(folder).constData(), 0755);
        if (!out)
            QSKIP(qPrintable(why));
        if (*out == "no system call filter here")
            QSKIP("no system call filter here");
        // The result line, then the debug line naming the path and EACCES.
        QStringList expected{
            QStringLiteral("%1 not readable").arg(syncfsErrno ? QStringLiteral("refused ") + errnoName(syncfsErrno)
                                                              : QStringLiteral("replaced success")),
            QStringLiteral("Could not open the folder of \"%1\" to sync the rename (%2): syncing its file system")
                .arg(path, errnoName(EACCES))};
        // A failed file system sync adds a failure line with its reason.
        if (syncfsErrno)
            expected.append(QStringLiteral("Failed to put \"%1\" in place: %2").arg(path, errnoName(syncfsErrno)));
        QCOMPARE(QString::fromUtf8(*out), expected.join(QLatin1Char('\n')));
        // The file holds "new" in both rows: the rename happened before the sync.
        QCOMPARE(contentOf(path), QByteArray("new"));
    }

    // The folder streams of a tree comparison stay out of programs started
    // meanwhile: every descriptor handed to a stream is close-on-exec from
    // the moment it exists (the stream would set the flag itself, too late
    // for a program started by another thread in between).
    void treeComparisonStreamsAreCloseOnExec()
    {
        QString a = at(QStringLiteral("a"));
        QString b = at(QStringLiteral("b"));
        const QString treeA = a;
        const QString treeB = b;
        // Three nested levels in each tree, each with an identical file "f", so several folder
        // streams are opened.
        for (int depth = 0; depth < 3; ++depth) {
            a += QStringLiteral("/d%1").arg(depth);
            b += QStringLiteral("/d%1").arg(depth);
            QVERIFY(QDir().mkpath(a) && QDir().mkpath(b));
            QVERIFY(writeFile(a + QStringLiteral("/f"), "same") && writeFile(b + QStringLiteral("/f"), "same"));
        }
        // Counters are reset and watching is on only for the comparison.
        streamsSeen = 0;
        streamsInherited = 0;
        watchingStreams = true;
        // Compares the two trees.
        const bool same = TreeComparison::sameContent(treeA, treeB);
        watchingStreams = false;
        QVERIFY(same);
        // At least one stream was counted, so the check below means something.
        QVERIFY2(streamsSeen > 0, "no folder stream was opened");
        // No stream descriptor lacked close-on-exec when fdopendir got it.
        QCOMPARE(streamsInherited.load(), 0);
    }

    // Without /proc the mask is still read as it is and left as it was; a
    // process that cannot even start a child assumes the private 077,
    // never a mask that would let others read new files.
    void currentUmaskWithoutProc_data()
    {
        QTest::addColumn<int>("mask");
        QTest::addColumn<bool>("noChildren");
        QTest::addColumn<int>("expected");
        // Each mask is read back as it is.
        QTest::newRow("027") << 027 << false << 027;
        QTest::newRow("077") << 077 << false << 077;
        QTest::newRow("000") << 0 << false << 0;
        QTest::newRow("0777") << 0777 << false << 0777;
        // When no child process can start, 077 is assumed.
        QTest::newRow("002, no child can start") << 002 << true << 077;
    }

    void currentUmaskWithoutProc()
    {
        // The mount and limits belong to a child process with a 60 second limit.
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(60000);
        QFETCH(int, mask);
        QFETCH(bool, noChildren);
        QFETCH(int, expected);
        if (!TestSupport::isRoot())
            QSKIP("hiding /proc needs root");
        if (!privateMounts())
            QSKIP(qPrintable(QStringLiteral("no private mount namespace: %1").arg(errnoName(errno))));
        // A tmpfs over /proc hides the process's status file, where the mask could be read.
        if (::mount("qs-test", "/proc", "tmpfs", 0, "size=64k") != 0)
            QSKIP(qPrintable(QStringLiteral("/proc cannot be hidden: %1").arg(errnoName(errno))));
        // The run time's own tools want /proc back before this child ends.
        const auto restore = qScopeGuard([]() { ::umount2("/proc", MNT_DETACH); });
        // /proc/self/status is really gone.
        QVERIFY(!QFile::exists(QStringLiteral("/proc/self/status")));
        QString why;
        const std::optional<QByteArray> out = TestSupport::runUnprivilegedBytes(
            [&]() {
                if (noChildren) {
                    // An RLIMIT_NPROC of 0 keeps the unprivileged user from starting any process.
                    const rlimit none{0, 0};
                    if (::setrlimit(RLIMIT_NPROC, &none) != 0)
                        return QByteArray("no limit");
                }
                ::umask(mode_t(mask));
                // Two reads must agree, so the first left the mask as it was.
                const int first = FileServices::currentUmask();
                const int second = FileServices::currentUmask();
                // umask(0) returns the mask in place after both reads.
                const int after = int(::umask(0));
                return QString::asprintf("%o %o %o", first, second, after).toLatin1();
            },
            &why);
        if (!out)
            QSKIP(qPrintable(why));
        // For "027": "27 27 27"; for the no-children row: "77 77 2", the assumed mask twice with
        // the real mask untouched.
        QCOMPARE(QString::fromLatin1(*out), QString::asprintf("%o %o %o", expected, expected, mask));
    }

    // The mask is read without being changed.
    void currentUmask()
    {
        // Sets 027 and keeps the old mask to restore.
        const mode_t before = ::umask(027);
        QCOMPARE(FileServices::currentUmask(), 027);
        // The second read still gives 027, so reading changed nothing.
        QCOMPARE(FileServices::currentUmask(), 027);
        ::umask(before);
    }
};

QS_TEST_MAIN(TestFilePrimitives)
#include "tst_filePrimitives.moc"
