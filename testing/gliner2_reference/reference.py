#!/usr/bin/env python3
"""Test reference for the GLiNER2 runtime: tiny random checkpoints and float64 expected outputs.

  reference.py checkpoint FOLDER [--hidden-size 48] [--vocab-size 256] [--seed 7]
      Writes a tiny model folder (config.json, tokenizer.json, model.safetensors) into FOLDER.
  reference.py encode FOLDER CASES_JSON OUTPUT
      Runs the float64 reference encoder over the checkpoint in FOLDER for each case of CASES_JSON,
      {"<name>": {"ids": [[...], ...], "mask": [[...], ...] or null}, ...}, and writes OUTPUT, a
      safetensors file with "<name>.hidden_states" [layers + 1, batch, length, hidden] (float32).
  reference.py buckets OUTPUT LENGTH...
      Writes "buckets.<length>", the [length, length] int32 relative-position buckets (256 buckets,
      512 positions), for each length.

Needs only numpy. Exits 1 with a message on standard error when something fails.
"""

import argparse
import json
import os
import pathlib
import sys

# The arrays are small: BLAS threads would only spin on the cores the tests share. Set before numpy
# loads its BLAS.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

import encoder_reference  # noqa: E402
import safetensors_numpy  # noqa: E402
import tiny_checkpoint  # noqa: E402


def make_checkpoint(arguments):
    folder = pathlib.Path(arguments.folder)
    folder.mkdir(parents=True, exist_ok=True)
    tiny_checkpoint.write(folder, arguments.hidden_size, arguments.vocab_size, arguments.seed)


def encode(arguments):
    weights = safetensors_numpy.read(pathlib.Path(arguments.folder) / "model.safetensors")
    with open(arguments.cases, encoding="utf-8") as file:
        cases = json.load(file)
    outputs = {}
    for name, case in cases.items():
        mask = case.get("mask")
        states = encoder_reference.forward(weights, np.asarray(case["ids"], dtype=np.int64),
                                           None if mask is None else np.asarray(mask))
        outputs[name + ".hidden_states"] = states.astype(np.float32)
    safetensors_numpy.write(arguments.output, outputs)


def buckets(arguments):
    safetensors_numpy.write(arguments.output, {f"buckets.{length}": encoder_reference.log_bucket_position(length)
                                               for length in arguments.lengths})


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    checkpoint = commands.add_parser("checkpoint", help="write a tiny random-weight model folder")
    checkpoint.add_argument("folder")
    checkpoint.add_argument("--hidden-size", type=int, default=48)
    checkpoint.add_argument("--vocab-size", type=int, default=256)
    checkpoint.add_argument("--seed", type=int, default=7)
    checkpoint.set_defaults(run=make_checkpoint)
    encoded = commands.add_parser("encode", help="expected encoder hidden states for given ids and masks")
    encoded.add_argument("folder")
    encoded.add_argument("cases")
    encoded.add_argument("output")
    encoded.set_defaults(run=encode)
    bucketed = commands.add_parser("buckets", help="expected relative-position bucket tables")
    bucketed.add_argument("output")
    bucketed.add_argument("lengths", type=int, nargs="+")
    bucketed.set_defaults(run=buckets)
    arguments = parser.parse_args()
    try:
        arguments.run(arguments)
    except (OSError, ValueError, KeyError) as error:
        print(f"reference.py {arguments.command}: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
