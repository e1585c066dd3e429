#include <io.h>
#include <windows.h>

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>
#include <algorithm>
#include <memory>
#include <vector>

#include "media/media_deadline.h"
#include "media/media_helper.h"
#include "media/media_helper_pipe_win.h"

namespace {

const QString program_name = QStringLiteral("korvane-media.exe");
// The program keeps its own deadline; this one is for a program that cannot.
constexpr qint64 grace_ms = 2000;
constexpr int term_wait_ms = 1000;
// What the program may take: a lesson's tables need a few MB; what a hostile file asks
// for beyond this fails inside FFmpeg, which then reads no further.
constexpr SIZE_T memory_limit = SIZE_T(1) << 30;
// What the program may read of this process's environment: what Windows itself needs to
// start and load a program (the libraries beside it, else on the path), and the
// sanitizers' settings of a test build. (The tests' fault switch goes with the first
// message, as the program is started before its lesson.)
const char *const passed_on[] = {"PATH", "SystemRoot",   "SystemDrive",  "windir",       "TEMP",
                                 "TMP",  "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"};

// Every program started here: closed with this process (its end or its crash), the job
// ends them all, as a parent-death signal would.
HANDLE programs_job()
{
    static const HANDLE job = [] {
        const HANDLE j = CreateJobObjectW(nullptr, nullptr);
        if (!j) return HANDLE(nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE |
                                                  JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION |
                                                  JOB_OBJECT_LIMIT_PROCESS_MEMORY;
        limits.ProcessMemoryLimit = memory_limit;
        if (!SetInformationJobObject(j, JobObjectExtendedLimitInformation, &limits,
                                     sizeof limits)) {
            CloseHandle(j);
            return HANDLE(nullptr);
        }
        return j;  // never closed: the system closes it when this process ends
    }();
    return job;
}

// The program's environment block: sorted, as Windows wants it.
std::wstring environment_block()
{
    QStringList entries;
    for (const char *name : passed_on)
        if (qEnvironmentVariableIsSet(name))
            entries << QString::fromLatin1(name) + QLatin1Char('=') + qEnvironmentVariable(name);
    std::sort(entries.begin(), entries.end(), [](const QString &a, const QString &b) {
        return a.section(QLatin1Char('='), 0, 0)
                   .compare(b.section(QLatin1Char('='), 0, 0), Qt::CaseInsensitive) < 0;
    });
    std::wstring block;
    for (const QString &e : entries) block += e.toStdWString() + L'\0';
    block += L'\0';
    if (entries.isEmpty()) block += L'\0';
    return block;
}

}  // namespace

QString MediaHelper::program()
{
    static const QString found = [] {
        std::vector<wchar_t> path(MAX_PATH);
        for (;;) {
            const DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
            if (n == 0) return QString();
            if (n < path.size()) break;
            path.resize(path.size() * 2);
        }
        const QString dir = QFileInfo(QString::fromWCharArray(path.data())).absolutePath();
        // A build tree's own program first: its tests run what it built.
        for (const QString &candidate :
             {dir + QLatin1Char('/') + program_name, dir + QStringLiteral("/../") + program_name})
            if (QFileInfo(candidate).isFile()) return QFileInfo(candidate).canonicalFilePath();
        return QString();
    }();
    return found;
}

// A started program and the two pipes to it: lines and the first message go in on one,
// its lines come out on the other.
struct MediaProgram {
    HANDLE process = nullptr;
    std::unique_ptr<PipeEnd> control;
    std::unique_ptr<PipeEnd> reports;

    ~MediaProgram()
    {
        // The pipes first: a read or write in flight is cancelled while its buffer is there.
        control.reset();
        reports.reset();
        if (process) CloseHandle(process);
    }
};

namespace {

using Running = std::unique_ptr<MediaProgram>;

void drop(Running &p)
{
    if (p && p->process) {
        TerminateProcess(p->process, 1);
        WaitForSingleObject(p->process, INFINITE);
    }
    p.reset();
}

// The handles the program inherits, in a list of their own: nothing else of this process
// reaches it, whatever else happens to be inheritable at the time.
struct Inherited {
    HANDLE input = nullptr;
    HANDLE output = nullptr;
    HANDLE errors = nullptr;  // this process's own, copied so that it may be inherited

    ~Inherited()
    {
        for (const HANDLE h : {input, output, errors})
            if (h) CloseHandle(h);
    }
    std::vector<HANDLE> list() const
    {
        std::vector<HANDLE> handles = {input, output};
        if (errors) handles.push_back(errors);
        return handles;
    }
};

HANDLE inheritable_errors()
{
    const HANDLE mine = GetStdHandle(STD_ERROR_HANDLE);
    HANDLE copy = nullptr;
    if (mine == nullptr || mine == INVALID_HANDLE_VALUE) return nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), mine, GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

// Starts the program suspended, puts it in the job, then lets it run: it never runs
// outside the job.
HANDLE start_in_job(const QString &path, const Inherited &theirs)
{
    const HANDLE job = programs_job();
    if (!job) return nullptr;
    std::vector<HANDLE> handles = theirs.list();
    // Inheritable only now, and closed here once the program has them: a program another
    // thread starts meanwhile with every inheritable handle (QProcess) has them only if it
    // starts in this instant.
    for (const HANDLE h : handles)
        if (!SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return nullptr;
    SIZE_T room = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &room);
    std::vector<char> attributes(room);
    auto *list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &room)) return nullptr;
    PROCESS_INFORMATION started{};
    bool ok = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                        handles.size() * sizeof(HANDLE), nullptr, nullptr);
    if (ok) {
        STARTUPINFOEXW info{};
        info.StartupInfo.cb = sizeof info;
        info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        info.StartupInfo.hStdInput = theirs.input;
        info.StartupInfo.hStdOutput = theirs.output;
        info.StartupInfo.hStdError = theirs.errors;
        info.lpAttributeList = list;
        const std::wstring program = QDir::toNativeSeparators(path).toStdWString();
        std::wstring command = L"\"" + program + L"\" spare";
        std::wstring environment = environment_block();
        ok = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                            CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT |
                                EXTENDED_STARTUPINFO_PRESENT,
                            environment.data(), nullptr, &info.StartupInfo, &started);
    }
    DeleteProcThreadAttributeList(list);
    if (!ok) return nullptr;
    if (!AssignProcessToJobObject(job, started.hProcess) ||
        ResumeThread(started.hThread) == DWORD(-1)) {
        TerminateProcess(started.hProcess, 1);
        WaitForSingleObject(started.hProcess, INFINITE);
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
        return nullptr;
    }
    CloseHandle(started.hThread);
    return started.hProcess;
}

Running spawn_waiting()
{
    const QString path = MediaHelper::program();
    if (path.isEmpty()) return nullptr;
    Running p = std::make_unique<MediaProgram>();
    Inherited theirs;
    p->control = PipeEnd::make(PipeEnd::Direction::to_program, theirs.input);
    p->reports = PipeEnd::make(PipeEnd::Direction::from_program, theirs.output);
    if (!p->control || !p->reports) return nullptr;
    theirs.errors = inheritable_errors();
    p->process = start_in_job(path, theirs);
    if (!p->process) return nullptr;
    return p;
}

// A copy of this process's descriptor fd in the program's handle table; its value, or 0.
quint64 copy_into(HANDLE process, int fd)
{
    const auto mine = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    HANDLE theirs = nullptr;
    if (mine == INVALID_HANDLE_VALUE || !DuplicateHandle(GetCurrentProcess(), mine, process,
                                                         &theirs, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return 0;
    return quint64(reinterpret_cast<quintptr>(theirs));
}

// The first message: what to do, and the handles to do it on, copied into the program.
bool hand_over(const Running &p, MediaHelper::Mode mode, int slice_ms, int lesson, int mp4)
{
    if (!p || lesson < 0 || (mode == MediaHelper::Mode::convert && mp4 < 0)) return false;
    const quint64 lesson_handle = copy_into(p->process, lesson);
    const quint64 mp4_handle = mode == MediaHelper::Mode::convert ? copy_into(p->process, mp4) : 0;
    // (A copy made for a program that is then dropped goes with it.)
    if (lesson_handle == 0 || (mode == MediaHelper::Mode::convert && mp4_handle == 0)) return false;
    const QByteArray fault = qgetenv("KORVANE_MEDIA_TEST_FAULT");
    QByteArray text = (mode == MediaHelper::Mode::check ? "check " : "convert ") +
                      QByteArray::number(slice_ms) + ' ' +
                      (fault.isEmpty() ? QByteArray("-") : fault.left(16)) + ' ' +
                      QByteArray::number(lesson_handle) + ' ' + QByteArray::number(mp4_handle);
    text = text.leftJustified(media_start_bytes - 1, ' ') + '\n';
    // A program that has since gone (it waits only so long) refuses: another is started.
    return p->control->write_all(text, term_wait_ms);
}

Running waiting_program;

}  // namespace

MediaHelper::MediaHelper(Mode mode, int lesson, int mp4, int slice_ms)
{
    Running p = std::move(waiting_program);
    if (!hand_over(p, mode, slice_ms, lesson, mp4)) {
        drop(p);
        p = spawn_waiting();
        if (!hand_over(p, mode, slice_ms, lesson, mp4)) drop(p);
    }
    running = std::move(p);
    output_closed = !running;
    waiting_program = spawn_waiting();
}

void MediaHelper::end_waiting() { drop(waiting_program); }

MediaHelper::~MediaHelper()
{
    end();
    running.reset();
}

void MediaHelper::grew_to(qint64 size)
{
    // Only the latest length matters: a line the pipe has no room for now is left out.
    if (running && running->control)
        running->control->write_all("grew " + QByteArray::number(size) + '\n', 0);
}

void MediaHelper::complete(qint64 size)
{
    if (running && running->control)
        running->control->write_all("complete " + QByteArray::number(size) + '\n', term_wait_ms);
    deadline_ms = media_deadline_ms(size) + grace_ms;
    since_complete.start();
}

void MediaHelper::raise_priority()
{
    if (running && running->process) SetPriorityClass(running->process, NORMAL_PRIORITY_CLASS);
}

bool MediaHelper::wait(int wait_ms)
{
    if (said.contains('\n')) return true;
    if (output_closed) return false;
    // A program that talks without end is faulty: what it says is cut off.
    const PipeEnd::Read r = running->reports->read_into(said, wait_ms, 1024 * 1024);
    if (r == PipeEnd::Read::closed) output_closed = true;
    return !output_closed || said.contains('\n');
}

void MediaHelper::close_input()
{
    if (running) running->control.reset();
}

bool MediaHelper::reap(bool block)
{
    if (!running || !running->process) return true;
    if (WaitForSingleObject(running->process, block ? INFINITE : 0) != WAIT_OBJECT_0) return false;
    CloseHandle(running->process);
    running->process = nullptr;
    return true;
}

void MediaHelper::finish()
{
    close_input();
    // It exits at once; its last close may take a while (the blocks of a replaced lesson),
    // which is no reason to wait. Nothing is left to reap of a program on Windows, and the
    // job still holds it.
    if (running && running->process) {
        CloseHandle(running->process);
        running->process = nullptr;
    }
}

void MediaHelper::end()
{
    close_input();
    if (!running || !running->process) return;
    // No signal to ask it first: a stop ends it at once, as SIGTERM does on POSIX.
    TerminateProcess(running->process, 1);
    reap(true);
}
