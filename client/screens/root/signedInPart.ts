// The signed-in part of the interface: the workspace and everything only it uses. Loaded as a script
// of its own, so the first script holds no more than the boot and the sign-in screens.
export { WorkspaceView } from '../workspace/WorkspaceView';
