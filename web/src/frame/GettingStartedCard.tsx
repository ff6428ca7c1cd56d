// The getting-started card at the bottom of the sidebar.
import { AnimatePresence, motion, useReducedMotion } from "motion/react";
import { CaretDownIcon, CheckCircleIcon, CheckIcon, CircleIcon, XIcon } from "@phosphor-icons/react";
import { Button } from "../kit";
import { useVault } from "../vault/vault";
import {
  STEPS,
  allDone,
  doneCount,
  finish,
  hide,
  pressStep,
  setFolded,
  type Checklist,
} from "../vault/gettingStarted";

const SPRING = { type: "spring", stiffness: 420, damping: 34 } as const;

function pressFor(step: (typeof STEPS)[number]["id"]) {
  const vault = useVault.getState();
  pressStep(step, { openId: vault.selectedId, revealOpen: () => vault.selectedId && vault.revealDoc(vault.selectedId) });
}

export function GettingStartedCard({ checklist }: { checklist: Checklist }) {
  const reduce = useReducedMotion() ?? false;
  const done = doneCount(checklist);
  const transition = reduce ? { duration: 0 } : SPRING;
  if (allDone(checklist)) {
    return (
      <section className="getting-started" aria-label="Getting started" data-testid="getting-started" data-finished="">
        <CheckCircleIcon size={22} weight="fill" className="getting-started-done-mark" />
        <div className="getting-started-title">You’re all set</div>
        <p className="getting-started-text">Nuvel is all yours.</p>
        <Button size="sm" onClick={finish}>
          Done
        </Button>
      </section>
    );
  }
  return (
    <motion.section
      className="getting-started"
      aria-label="Getting started"
      data-testid="getting-started"
      initial={reduce ? false : { opacity: 0, y: 12 }}
      animate={{ opacity: 1, y: 0 }}
      transition={transition}
    >
      <div className="getting-started-head">
        <button type="button" className="getting-started-toggle" aria-expanded={!checklist.folded} onClick={() => setFolded(!checklist.folded)}>
          <span className="getting-started-title">Getting started</span>
          <span className="getting-started-count">
            {done}/{STEPS.length}
          </span>
        </button>
        <Button
          variant="sidebar-control"
          size="icon-xs"
          aria-label={checklist.folded ? "Unfold the checklist" : "Fold the checklist"}
          title={checklist.folded ? "Unfold the checklist" : "Fold the checklist"}
          onClick={() => setFolded(!checklist.folded)}
        >
          <CaretDownIcon size={13} weight="bold" style={{ rotate: checklist.folded ? "-90deg" : "0deg" }} />
        </Button>
        <Button variant="sidebar-control" size="icon-xs" aria-label="Hide getting started" title="Hide getting started" onClick={hide}>
          <XIcon size={13} weight="bold" />
        </Button>
      </div>
      <div className="getting-started-progress" aria-hidden>
        <span style={{ width: `${(done / STEPS.length) * 100}%` }} />
      </div>
      <AnimatePresence initial={false}>
        {checklist.folded ? null : (
          <motion.div
            className="getting-started-steps"
            initial={reduce ? false : { height: 0, opacity: 0 }}
            animate={{ height: "auto", opacity: 1 }}
            exit={reduce ? { opacity: 0 } : { height: 0, opacity: 0 }}
            transition={transition}
          >
            {STEPS.map((step) => {
              const stepDone = checklist.steps[step.id] === true;
              return (
                <motion.button
                  layout={!reduce}
                  key={step.id}
                  type="button"
                  className="getting-started-step"
                  data-done={stepDone ? "" : undefined}
                  data-testid={`getting-started-${step.id}`}
                  onClick={() => pressFor(step.id)}
                >
                  {stepDone ? <CheckIcon size={14} weight="bold" className="getting-started-check" /> : <CircleIcon size={14} className="getting-started-circle" />}
                  <span className="getting-started-step-texts">
                    <span className="getting-started-step-label">{step.label}</span>
                    {stepDone ? null : <span className="getting-started-step-hint">{step.hint}</span>}
                  </span>
                </motion.button>
              );
            })}
          </motion.div>
        )}
      </AnimatePresence>
    </motion.section>
  );
}
