"""The scenarios' Wine session: scripts/wine_session.py, shared with the demo's run and the
screenshot maker (see its docstring for Session and its tools). The scenarios and the i686 lane
import it under this name; run as a script, `harness.py template` builds the prefix template."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts"))

from wine_session import *  # noqa: E402,F401,F403  (found through the path above)
from wine_session import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main(sys.argv))
