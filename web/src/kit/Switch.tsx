export function Switch({ checked, onChange, disabled = false, label }: {
  checked: boolean;
  onChange(checked: boolean): void;
  disabled?: boolean;
  label?: string;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      className="nuvel-switch"
      data-state={checked ? "on" : "off"}
      onClick={() => onChange(!checked)}
    >
      <span className="nuvel-switch-thumb" />
    </button>
  );
}
