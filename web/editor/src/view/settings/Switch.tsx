import { helpClass, labelClass, rowClass } from './settingsStyles';

interface SwitchProps {
    id: string;
    label: string;
    help?: string;
    checked: boolean;
    disabled?: boolean;
    onChange: (checked: boolean) => void;
}

// A labelled on-off switch with its explanation.
export function Switch({ id, label, help, checked, disabled, onChange }: SwitchProps) {
    return (
        <div className={rowClass}>
            <label className={labelClass} htmlFor={id}>
                <span>{label}</span>
                {help && <span className={helpClass}>{help}</span>}
            </label>
            <input id={id} type="checkbox" role="switch" checked={checked} disabled={disabled}
                onChange={(event) => onChange(event.target.checked)} />
        </div>
    );
}
