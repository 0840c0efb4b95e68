"""The folder a command writes its results into. It is checked before
anything runs; the results are written into a new folder on the same file
system and put in place by renames only once every one of them is
complete, so that a run that stops or fails leaves OUT as it was, and one
that never wrote leaves no OUT behind."""

import glob
import os
import shutil
import signal
import tempfile
import time

from .common.exits import Usage

# Room a run's pictures and JSON need, with a margin: a limits.json with all
# of Google Benchmark's runs is well under a megabyte.
ROOM = 8 << 20
STOPS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


def keep(path, other):
    """A second name for a file, a link where the file system has them."""
    try:
        os.link(path, other)
    except OSError:
        shutil.copy2(path, other)


def leftovers(where, mine):
    """The folders of results that runs killed before they could clean up
    (SIGKILL, a machine that lost power) left in where: [(path, age in
    seconds)], oldest first. None is removed here: another run may be
    writing one at this moment."""
    found = []
    for path in glob.glob(os.path.join(where, ".korvane-[no][el][wd]-*")):
        if path != mine and os.path.isdir(path):
            try:
                found.append((path, time.time() - os.stat(path).st_mtime))
            except OSError:
                continue
    return sorted(found, key=lambda f: -f[1])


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
        self.target, self.where = target, where
        self.committed = False
        # Whether a commit failed, and what it changed in OUT and could not
        # put back.
        self.failed, self.changed = False, []
        self.leftovers = leftovers(where, self.new)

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
        stop in between. Where a rename fails, what the earlier ones
        replaced is put back and what they added goes, so that OUT is as it
        was; what could not be put back is in self.changed, and the error
        is raised."""
        old = signal.pthread_sigmask(signal.SIG_BLOCK, STOPS)
        # Each earlier file replaced is kept, by a second name, until all
        # are in place; each new file and folder is noted, to go again.
        kept = tempfile.mkdtemp(prefix=".korvane-old-", dir=self.where)
        done, made = [], []
        try:
            for folder, _, files in os.walk(self.new):
                here = os.path.relpath(folder, self.new)
                there = os.path.normpath(os.path.join(self.target, here))
                if not os.path.isdir(there):
                    os.makedirs(there)
                    made.append(there)
                for name in files:
                    path = os.path.join(there, name)
                    earlier = None
                    if os.path.lexists(path):
                        earlier = os.path.join(kept, str(len(done)))
                        keep(path, earlier)
                    os.replace(os.path.join(folder, name), path)
                    done.append((path, earlier))
            self.committed = True
        except OSError:
            self.failed = True
            self.changed = self.undo(done, made)
            raise
        finally:
            shutil.rmtree(kept, ignore_errors=True)
            if self.committed:
                shutil.rmtree(self.new)
            signal.pthread_sigmask(signal.SIG_SETMASK, old)

    @staticmethod
    def undo(done, made):
        """Puts back what the renames done replaced and removes what they
        added, last first: the paths it could not put back."""
        left = []
        for path, earlier in reversed(done):
            try:
                if earlier:
                    os.replace(earlier, path)
                else:
                    os.remove(path)
            except OSError:
                left.append(path)
        for folder in reversed(made):
            try:
                os.rmdir(folder)
            except OSError:
                left.append(folder)
        return left

    def discard(self):
        """Leaves OUT as it was: the new folder goes."""
        if not self.committed:
            shutil.rmtree(self.new, ignore_errors=True)
