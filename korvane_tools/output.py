"""The folder a command writes its results into. It is checked before
anything runs; the results are written into a new folder on the same file
system and put in place by renames only once every one of them is
complete, so that a run that stops or fails leaves OUT as it was, and one
that never wrote leaves no OUT behind."""

import os
import shutil
import signal
import tempfile

from .exits import Usage

# Room a run's pictures and JSON need, with a margin: a limits.json with all
# of Google Benchmark's runs is well under a megabyte.
ROOM = 8 << 20
STOPS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


class Results:
    """OUT, and the new folder its results are written into until
    commit()."""

    def __init__(self, out, room=ROOM):
        self.out = out
        target = os.path.abspath(out)
        if os.path.exists(target) and not os.path.isdir(target):
            raise Usage(f"{out} is a file, not a folder for the results")
        # The new folder lies where a rename can take its files to OUT:
        # inside OUT where it exists (it may be a file system of its own),
        # else beside it, in the nearest folder that exists.
        where = target
        while not os.path.isdir(where):
            where = os.path.dirname(where)
        if not os.access(where, os.W_OK):
            raise Usage(f"{out}: {where} is not writable")
        try:
            free = os.statvfs(where)
        except OSError as e:
            raise Usage(f"{out}: {where}: {e.strerror}") from None
        if free.f_bavail * free.f_frsize < room:
            raise Usage(
                f"{out}: {where} has {free.f_bavail * free.f_frsize >> 20} MiB "
                f"free, too little for the results ({room >> 20} MiB)"
            )
        try:
            self.new = tempfile.mkdtemp(prefix=".korvane-new-", dir=where)
        except OSError as e:
            raise Usage(f"{out}: cannot write in {where}: {e.strerror}") from None
        self.target = target
        self.committed = False

    def path(self, *names):
        """Where a result is written until commit(); its folders made."""
        path = os.path.join(self.new, *names)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        return path

    def final(self, *names):
        """Where a result lies once committed, as the user named OUT."""
        return os.path.join(self.out, *names)

    def commit(self):
        """Puts every result in place in OUT, each by one rename, with no
        stop in between."""
        old = signal.pthread_sigmask(signal.SIG_BLOCK, STOPS)
        try:
            for folder, _, files in os.walk(self.new):
                here = os.path.relpath(folder, self.new)
                there = os.path.normpath(os.path.join(self.target, here))
                os.makedirs(there, exist_ok=True)
                for name in files:
                    os.replace(os.path.join(folder, name), os.path.join(there, name))
            shutil.rmtree(self.new)
            self.committed = True
        finally:
            signal.pthread_sigmask(signal.SIG_SETMASK, old)

    def discard(self):
        """Leaves OUT as it was: the new folder goes."""
        if not self.committed:
            shutil.rmtree(self.new, ignore_errors=True)


class Part:
    """One part of another run's results, in a folder of its own under its
    OUT (korvane_report's sweep/, scaling/, limits/): written with the rest,
    put in place with the rest."""

    def __init__(self, whole, folder):
        self.whole, self.folder = whole, folder
        self.out = whole.final(folder)

    def path(self, *names):
        return self.whole.path(self.folder, *names)

    def final(self, *names):
        return self.whole.final(self.folder, *names)

    def commit(self):
        """Nothing yet: the whole run's results go in place together."""
