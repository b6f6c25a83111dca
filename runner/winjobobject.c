/*
 * Wraps the Win32 job-object calls used for the tool processes, passing each job as an opaque
 * pointer to its HANDLE. A job is made with kill-on-close set; a process is put in it by its id,
 * and then its suspended main thread is resumed. Terminating, counting and closing then act on the
 * job as a whole.
 */
#include "runner/winjobobject.h"

#include <windows.h>

void *winJobCreate(void)
{
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
    HANDLE job = CreateJobObjectW(NULL, NULL);
    if (!job)
        return NULL;
    /* Zeroed so that the only limit this job gets is the kill-on-close flag set below. */
    ZeroMemory(&limits, sizeof limits);
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        /* A job without that flag would not kill its members when closed, so it is closed and NULL
           is returned. */
        CloseHandle(job);
        return NULL;
    }
    return job;
}

int winJobAssign(void *job, unsigned long processId)
{
    BOOL assigned;
    /* Assigning to a job needs only these two access rights; the handle is closed once the process
       is in the job. */
    HANDLE process = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, processId);
    if (!process)
        return 0;
    assigned = AssignProcessToJobObject((HANDLE)job, process);
    CloseHandle(process);
    return assigned != 0;
}

void winResumeStarted(const void *processInformation)
{
    const PROCESS_INFORMATION *info = (const PROCESS_INFORMATION *)processInformation;
    if (info && info->hThread)
        ResumeThread(info->hThread);
}

void winJobTerminate(void *job, unsigned int exitCode)
{
    TerminateJobObject((HANDLE)job, exitCode);
}

unsigned long winJobActiveProcesses(void *job)
{
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting;
    /* A failed query gives 0, the same as a job whose processes have all ended. */
    if (!QueryInformationJobObject(
            (HANDLE)job, JobObjectBasicAccountingInformation, &accounting, sizeof accounting, NULL))
        return 0;
    return accounting.ActiveProcesses;
}

void winJobClose(void *job)
{
    CloseHandle((HANDLE)job);
}
