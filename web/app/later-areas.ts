// The main page's screens and dialogs that its first view doesn't show: loaded once the frame
// and the Create screen have drawn, so the first frame waits on none of them.
import "../cloud/account-screen";
import "../cloud/export-dialog";
import "../cloud/hosted-library-screen";
import "../cloud/org-screen";
import "../cloud/owner-tools";
import "../cloud/publish-screen";
import "../cloud/sync/trouble-dialog";
import "../library/add-to-library-dialog";
import "./import-helpers";
import "../live/relayed-broadcast-bars";
import "../live/recorder-live";
import "../live/create-live";
import "../live/publish-streams";
import "../live/file-stream";
import "../recording/join-dialog";
import "./impersonation-bar";
import "./keychain-notice";
import "./settings/settings-dialog";
import "./updates";
