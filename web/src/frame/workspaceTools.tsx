// The cloud's part of the settings' workspaces pane: the synced count, each row's line, and the
// badge and move button of a workspace that stays on this computer.
import { useEffect, useState } from "react";
import { useShallow } from "zustand/react/shallow";
import type { WorkspacePaneTools } from "./settings/WorkspacesPane";
import type { WorkspaceEntry } from "../vault/settings";
import { useVault } from "../vault/vault";
import { useWorkspaces, visibleWorkspaces } from "../vault/workspaces";
import { useLocalOnly } from "../cloud/binding";
import { moveInto, moveIntoReadiness } from "../cloud/bindFlow";
import { usePlanUsage } from "../cloud/planUsage";
import { docsWord, moveIntoLine, workspaceCountLine } from "../cloud/planWording";
import { LocalOnlyBadge, MoveIntoButton, usePredictedUsage } from "../cloud/PlanViews";
import { syncActiveWorkspace } from "../cloud/pushQueue";

type Readiness = Record<string, { livePages: number; fits: boolean }>;

export function useCloudWorkspaceTools(): WorkspacePaneTools {
  const uid = usePlanUsage((state) => state.uid);
  const rev = usePlanUsage((state) => state.rev);
  const usage = usePredictedUsage();
  const marked = useLocalOnly((state) => state.ids);
  const visible = useWorkspaces(useShallow((state) => visibleWorkspaces(state)));
  const [readiness, setReadiness] = useState<Readiness>({});

  const localOnly = uid === null ? [] : visible.filter((workspace) => marked.includes(workspace.id));
  const targets = visible.filter((workspace) => workspace.cloudId !== null && !marked.includes(workspace.id));
  const localKey = localOnly.map((workspace) => workspace.id).join(",");

  useEffect(() => {
    let live = true;
    for (const id of localKey ? localKey.split(",") : []) {
      void moveIntoReadiness(id)
        .then((answer) => live && setReadiness((all) => ({ ...all, [id]: answer })))
        .catch(() => {});
    }
    return () => {
      live = false;
    };
  }, [localKey, rev]);

  const move = async (source: WorkspaceEntry, targetId: string) => {
    const target = targets.find((workspace) => workspace.id === targetId);
    if (!target) return;
    const vault = useVault.getState();
    try {
      const answer = await moveInto(source.id, target.id, source.name);
      if (answer.result === "refused") {
        setReadiness((all) => ({ ...all, [source.id]: { livePages: all[source.id]?.livePages ?? 0, fits: false } }));
        return;
      }
      if (useWorkspaces.getState().activeId === target.id) {
        await vault.reloadDocuments();
        void syncActiveWorkspace().catch(() => {});
      }
      vault.showToast({ title: `Moved “${source.name}” into ${target.name}.`, status: "success" });
      setReadiness((all) => ({ ...all, [source.id]: { livePages: 0, fits: true } }));
    } catch (error) {
      console.warn("[move into] failed:", error);
      vault.showToast({ title: "Couldn’t move those pages", description: "Nothing was lost; try again.", status: "error" });
    }
  };

  const isLocalOnly = (workspace: WorkspaceEntry) => localOnly.some((one) => one.id === workspace.id);
  return {
    countLine: uid !== null && usage && usage.maxWorkspaces !== -1 ? workspaceCountLine(usage, localOnly.length > 0) : null,
    subLine(workspace) {
      if (isLocalOnly(workspace)) {
        const ready = readiness[workspace.id];
        return ready ? moveIntoLine(ready.livePages, ready.fits) : null;
      }
      if (!usage || usage.maxDocs === -1 || workspace.cloudId === null) return null;
      const entry = usage.docsByWorkspace.find((one) => one.workspaceId === workspace.cloudId);
      if (!entry) return null;
      const live = entry.docs - entry.docsInTrash;
      return `${live} ${docsWord(live)}`;
    },
    localOnlyExtras(workspace) {
      if (!isLocalOnly(workspace)) return null;
      return (
        <>
          <MoveIntoButton
            name={workspace.name}
            fits={readiness[workspace.id]?.fits ?? false}
            targets={targets.map((one) => ({ id: one.id, name: one.name }))}
            onMove={(targetId) => void move(workspace, targetId)}
          />
          <LocalOnlyBadge />
        </>
      );
    },
  };
}
