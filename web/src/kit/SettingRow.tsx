import type { ReactNode } from "react";

export function SettingRow({ title, helper, control, children, below }: {
  title: ReactNode;
  helper?: ReactNode;
  control?: ReactNode;
  children?: ReactNode;
  below?: ReactNode;
}) {
  return (
    <div className="nuvel-setting-row">
      <div className="nuvel-setting-row-main">
        <div className="nuvel-setting-row-texts">
          <div className="nuvel-setting-row-title">{title}</div>
          {children}
          {helper ? <div className="nuvel-setting-row-helper">{helper}</div> : null}
        </div>
        {control}
      </div>
      {below}
    </div>
  );
}
