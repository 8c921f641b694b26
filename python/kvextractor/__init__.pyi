from ._batch import Summary as Summary
from ._batch import batch as batch
from ._batch import list_inputs as list_inputs
from ._core import ANGLE_CONVENTION as ANGLE_CONVENTION
from ._core import BIFURCATION as BIFURCATION
from ._core import ENDING as ENDING
from ._core import BusyError as BusyError
from ._core import MINUTIA_DTYPE as MINUTIA_DTYPE
from ._core import MODES as MODES
from ._core import POINT_DTYPE as POINT_DTYPE
from ._core import Error as Error
from ._core import Extractor as Extractor
from ._core import ExtractorBusyError as ExtractorBusyError
from ._core import Result as Result
from ._core import decrypt as decrypt
from ._core import encrypt as encrypt
from ._core import error_message as error_message
from ._core import load_image as load_image
from ._match import DEFAULT_THRESHOLD_FMR as DEFAULT_THRESHOLD_FMR
from ._match import Gallery as Gallery
from ._match import Prepared as Prepared
from ._match import match as match
from ._match import prepare as prepare
from ._match import threshold_for_fmr as threshold_for_fmr

from ._formats import FORMATS as FORMATS
from ._formats import TEMPLATE_MINUTIA_DTYPE as TEMPLATE_MINUTIA_DTYPE
from ._formats import TemplateRecord as TemplateRecord
from ._formats import TemplateView as TemplateView
from ._formats import convert as convert
from ._formats import detect_format as detect_format
from ._formats import read_template as read_template

HAS_MATCHER: bool
HAS_TEMPLATE_TOOLKIT: bool

__version__: str
