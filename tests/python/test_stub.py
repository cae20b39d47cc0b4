"""The shipped type stub lists exactly the functions the module exports."""
import ast
from pathlib import Path

import _quor

STUB = Path(__file__).resolve().parents[2] / "python" / "_quor.pyi"


def test_stub_matches_module():
    tree = ast.parse(STUB.read_text())
    stubbed = {node.name for node in tree.body if isinstance(node, ast.FunctionDef)}
    exported = {name for name in dir(_quor) if not name.startswith("__")}
    assert stubbed == exported
