#!/bin/bash
#SBATCH --job-name=plasma-search
#SBATCH --nodes=4
#SBATCH --ntasks-per-node=1
#SBATCH --exclusive
#SBATCH --time=2-00:00:00
#SBATCH --output=search-%j.out
#SBATCH --error=search-%j.err
#
# A search as a SLURM batch job: PVM runs on every node of the allocation
# for as long as the search does. Submit it from the search's folder, which
# holds seq_d.in and seq_t.in and receives the report:
#
#   sbatch search.sbatch
#
# Submitted again after a cancel or the time limit, it resumes: what the
# journal holds is not computed again.
set -euo pipefail
plasma=${PLASMA_PREFIX:-/opt/plasma}         # where the package is installed
cd "$SLURM_SUBMIT_DIR"
export PLASMA_ERROR_STATUS=1                 # a failed search fails the job (status 3)
export PLASMA_JOURNAL=$PWD/search.journal    # every result, kept across jobs
export PLASMA_PROGRESS=lines                 # progress in the job's error file
exec "$plasma/bin/pvm-slurm" -- "$plasma/bin/timing_driver"
