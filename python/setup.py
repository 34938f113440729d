"""The wheel carries native libraries that ctypes loads, not an extension module of one
Python: installed as platform files, tagged for this platform and any Python 3
(py3-none-<platform>)."""

from setuptools import setup
from setuptools.dist import Distribution
from wheel.bdist_wheel import bdist_wheel


class WithLibraries(Distribution):
    def has_ext_modules(self):
        return True


class PlatformWheel(bdist_wheel):
    def get_tag(self):
        return ("py3", "none", super().get_tag()[2])


setup(distclass=WithLibraries, cmdclass={"bdist_wheel": PlatformWheel})
