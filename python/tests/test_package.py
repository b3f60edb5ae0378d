"""The installed package: its type stub and py.typed beside it, saying what the functions take."""
import ast
import inspect
from pathlib import Path

import abic

PACKAGE = Path(abic.__file__).parent


def stub_functions():
    tree = ast.parse((PACKAGE / "__init__.pyi").read_text())
    return {node.name: node for node in tree.body if isinstance(node, ast.FunctionDef)}, {
        node.name for node in tree.body if isinstance(node, ast.ClassDef)
    }


def test_the_stub_and_py_typed_are_installed():
    assert (PACKAGE / "py.typed").is_file()
    functions, classes = stub_functions()
    assert set(abic.__all__) == set(functions) | classes


def test_the_stub_gives_each_function_its_parameters_and_defaults():
    functions, _ = stub_functions()
    for name, node in functions.items():
        parameters = inspect.signature(getattr(abic, name)).parameters.values()
        stub = node.args
        assert [p.name for p in parameters if p.kind is p.POSITIONAL_OR_KEYWORD] == [a.arg for a in stub.args], name
        assert [p.name for p in parameters if p.kind is p.KEYWORD_ONLY] == [a.arg for a in stub.kwonlyargs], name
        defaults = [p.default for p in parameters if p.default is not p.empty]
        stub_defaults = [eval(ast.unparse(d)) for d in stub.defaults + [d for d in stub.kw_defaults if d is not None]]
        assert defaults == stub_defaults, name
        assert inspect.getdoc(getattr(abic, name)), f"{name} has no docstring"
