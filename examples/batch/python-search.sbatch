#!/bin/bash
#SBATCH --job-name=plasma-python-search
#SBATCH --nodes=4
#SBATCH --ntasks-per-node=1
#SBATCH --exclusive
#SBATCH --time=2-00:00:00
#SBATCH --output=search-%j.out
#SBATCH --error=search-%j.err
#
# A search of one's own in Python (my_search.py) as a SLURM batch job: PVM
# runs on every node of the allocation for as long as the search does.
# Submit it from the search's folder, which holds my_search.py, seq_d.in
# and seq_t.in and receives search.journal and search.png:
#
#   sbatch python-search.sbatch
#
# Submitted again after a cancel or the time limit, it resumes: what the
# journal holds is not computed again.
set -euo pipefail
plasma=${PLASMA_PREFIX:-/opt/plasma}         # where pvm-slurm and kelp are installed
python=${PLASMA_PYTHON:-python3}             # a python3 that imports plasma (a venv's)
cd "$SLURM_SUBMIT_DIR"
exec "$plasma/bin/pvm-slurm" -- "$python" my_search.py
