#ifndef WINJOBOBJECT_H
#define WINJOBOBJECT_H

/* Windows job objects for the tool processes: a job holds a tool and every process it starts,
   so that they can be ended together. Plain C on <windows.h>; a job is passed as its HANDLE. */

#ifdef __cplusplus
extern "C" {
#endif

/* A new job that kills the processes in it when its last handle is closed (also when this
   program ends without closing it), or NULL when none could be made. */
void *winJobCreate(void);

/* Puts the process with this id in the job; the processes it starts from then on are in the
   job too. Returns 0 when it could not be put there. */
int winJobAssign(void *job, unsigned long processId);

/* Lets a process that was created suspended run: resumes the main thread named in its
   PROCESS_INFORMATION. */
void winResumeStarted(const void *processInformation);

/* Ends every process in the job at once, each with this exit code. */
void winJobTerminate(void *job, unsigned int exitCode);

/* The number of processes in the job that have not yet ended; 0 when it cannot be read. */
unsigned long winJobActiveProcesses(void *job);

/* Closes the job; processes still in it are killed. */
void winJobClose(void *job);

#ifdef __cplusplus
}
#endif

#endif /* WINJOBOBJECT_H */
