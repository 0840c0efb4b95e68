#!/bin/sh
# korvane's check on every node of a Slurm allocation, one task a node with
# all of its CPUs, each node's report in a folder of its own named by the
# node in SHARED (a folder every node sees), and then the fleet's verdict,
# whose exit status is the job's:
#
#   sbatch --nodes=N /usr/share/korvane-bench/korvane-fleet.sbatch SHARED
#
# KORVANE_PROFILE (--check by default; --quick or "" for a full report)
# is what each node runs.
#SBATCH --job-name=korvane-fleet
#SBATCH --ntasks-per-node=1
#SBATCH --exclusive
set -u
shared=${1:?"give SHARED, the folder that takes one report a node"}
profile=${KORVANE_PROFILE---check}
mkdir -p "$shared" || exit 2
# A node's report ends with status 1 where one of its own targets was missed
# or undecided: the fleet still holds what it measured against the others.
# The profile unquoted: none at all for a full report. The node's name is
# the task's own, so it stands in single quotes.
# shellcheck disable=SC2016
srun --ntasks-per-node=1 --cpus-per-task="${SLURM_CPUS_ON_NODE:-1}" \
  sh -c 'exec korvane_report $1 "$2/$SLURMD_NODENAME"' korvane "$profile" "$shared"
echo "korvane-fleet: each node's report is in $shared; the fleet's verdict:"
exec korvane_fleet --out "$shared" "$shared"
