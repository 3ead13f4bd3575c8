# Sourced by the run, test and bench scripts: the environment the browser view and the
# Node tests need on this machine.
here_env=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export QIR_CERT_DIR="${QIR_CERT_DIR:-$here_env/.certs}"
# One development CA per user, shared by every checkout.
export CAROOT="${CAROOT:-${XDG_DATA_HOME:-$HOME/.local/share}/mkcert}"
export NODE_EXTRA_CA_CERTS="$CAROOT/rootCA.pem"
# Chromium refuses to run its sandbox as root.
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
